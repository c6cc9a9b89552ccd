import {
  $, BUILTIN_GUEST_ID, JS_CONCURRENCY, hideModal, host, hostInvoke, newId, showModal, showToast,
  workSlices,
} from "./base.js";
import { batchUploadOptions, keepsLocation, uploadOptionsFor } from "./upload_options.js";
import { allKeysRead, keyBeingRead, withKeyRead } from "./key_store.js";
import { t } from "./i18n.js";
import { failureCodeOf } from "./failures.js";
import { allAccounts, getActiveAccount, guestAccount } from "./accounts.js";
import {
  appendTasks, batchLive, batchesRunning, batchesUnderWay, beginBatch, countTransferFiles,
  currentListing, endBatch, noteTaskAccount, noteUploadEnded, noteUploadProgress,
  removeListedTask, replaceTasks, setPausedByStop, setTaskStatus, stopBatches, taskSource,
  taskUpdated, tasks,
} from "./store.js";
import { forgetPastedFiles } from "./sources.js";
import { keepsHistory, noteRecordedAccount, noteSessionRows, reusesUploads } from "./history.js";
import { noteUploadOutcome } from "./desktop.js";

// ---------------------------------------------------------------------------
// Upload queue
// ---------------------------------------------------------------------------

export const IMAGE_EXTENSIONS = Object.freeze(["jpg", "jpeg", "png", "gif", "webp", "bmp"]);

// How many uploads of each task have been started. A batch notes the count of each of its
// tasks when it is formed and skips a task whose count has moved on by the time a worker
// reaches it: another batch has taken that task meanwhile, so it is never uploaded twice.
export const uploadStarts = new WeakMap();

// Tries of each upload in all, the first included (the native side tries again only what never
// reached the service, or what the service asked to have sent again).
export const UPLOAD_ATTEMPTS = 3;

// Whether uploads carry a requestId, so that their progress shows and Stop can cancel them.
// The page benchmark turns it off to measure the uploads as they were without.
export let uploadEventsOn = true;
export function setUploadEventsOn(value) {
  uploadEventsOn = value;
  return value;
}

// Calls made ahead of the ten uploads at once: they wait in the native gate's line, so a freed
// permit goes to the next file at once instead of after a round trip through the page. Their rows
// stay waiting until the native side says the upload has begun (uploadStarted). Against a server
// that answers at once ten uploads end in about a millisecond, less than an answer's way to the
// page and the next call's way back takes on a busy machine: forty keep the line from running dry
// (50,000 small files at a loopback nginx took 1.26 times tolva-cli's time with ten ahead, 1.20
// with twenty, 0.99 with forty).
export const UPLOAD_CALLS_AHEAD = 40;

// Whether the host tells when each upload takes its permit: only then can calls go ahead.
export function callsAhead() {
  const h = host();
  return uploadEventsOn && !!h && Array.isArray(h.uploadEvents) && h.uploadEvents.includes("uploadStarted");
}

// The uploads under way with a requestId: requestId -> { requestId, task, sent, total, stopped }.
export const runningUploads = new Map();
export const uploadOfTask = new WeakMap();

// Tasks whose row tells the wait before a retry, looked at four times a second while any waits
// (a row changes only when its whole seconds do), so each second shows for about a second.
export const RETRY_TICK_MS = 250;
export const retryingTasks = new Set();
export let retryTicker = null;

export function tickRetries() {
  for (const task of retryingTasks) {
    if (task.retry && task.status === "uploading") taskUpdated(task, "tick");
    else retryingTasks.delete(task);
  }
  if (retryingTasks.size === 0) {
    clearInterval(retryTicker);
    retryTicker = null;
  }
}

export function noteRetry(task, retry) {
  task.retry = retry;
  retryingTasks.add(task);
  if (retryTicker === null) retryTicker = setInterval(tickRetries, RETRY_TICK_MS);
}

// Events of the uploads under way, each handled in constant time: the task found by its
// requestId, its status cell refilled when its row is built, the summary's bytes later.
// Reports are outside input: anything malformed, or of an upload not (or no longer) under way
// here, is passed over.
// An upload of a call made ahead has taken its permit: its row shows it uploading. A try after
// a retry wait begins again. True when the row was redrawn.
export function markUploadStarted(upload) {
  const task = upload.task;
  if (task.status === "uploading" && !task.retry) return false;
  setTaskStatus(task, "uploading");
  task.retry = null;
  taskUpdated(task, "state");
  return true;
}

export function onUploadEvent(event) {
  if (!event || typeof event !== "object" || typeof event.requestId !== "string") return;
  const upload = runningUploads.get(event.requestId);
  if (!upload || upload.stopped) return;
  const task = upload.task;
  if (event.type === "uploadStarted") {
    markUploadStarted(upload);
  } else if (event.type === "uploadProgress") {
    const { sent, total } = event;
    if (!Number.isSafeInteger(sent) || !Number.isSafeInteger(total) || sent < 0 || sent > total || total === 0) return;
    noteUploadProgress(upload, sent, total);
    task.sent = sent;
    task.total = total;
    if (markUploadStarted(upload)) {
      // drawn whole, progress included
    } else if (task.retry) {
      task.retry = null;
      taskUpdated(task, "state");
    } else {
      taskUpdated(task, "progress");
    }
  } else if (event.type === "uploadRetry") {
    const { attempt, waitMs } = event;
    if (!Number.isSafeInteger(attempt) || attempt < 2 || typeof waitMs !== "number" || !(waitMs >= 0)) return;
    // The body goes out again from its start.
    noteUploadProgress(upload, 0, upload.total);
    task.sent = 0;
    const reason = typeof event.reason === "string" ? event.reason : "";
    if (task.status !== "uploading") setTaskStatus(task, "uploading");
    noteRetry(task, { attempt, attempts: UPLOAD_ATTEMPTS, at: Date.now() + waitMs, reason });
    taskUpdated(task, "state");
  }
}

// The last component of a path, splitting at both separators; the whole path when that
// component is empty.
export function fileNameOf(path) {
  const text = String(path);
  const cut = Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\"));
  const name = text.slice(cut + 1);
  return name === "" ? text : name;
}

export let nameCollator = null;
export function setNameCollator(value) {
  nameCollator = value;
  return value;
}

// Natural file-name order: the web view's default locale, primary strength, numeric runs by
// value. Under the C/POSIX locale the engine's default is the POSIX variant, whose ordering
// is byte-like and tells case apart; English collation (the root order) stands in for it
// ("und" would resolve to that same default). The sort is stable, so names that compare
// equal keep their order.
export function fileNameCollator() {
  const options = { sensitivity: "base", numeric: true };
  const collator = new Intl.Collator(undefined, options);
  if (/-u(-[a-z0-9]+)*-va-posix\b/i.test(collator.resolvedOptions().locale)) {
    return new Intl.Collator("en", options);
  }
  return collator;
}

export function byFileName(a, b) {
  return nameCollator.compare(a.name, b.name);
}

export function namedPaths(paths) {
  if (nameCollator === null) nameCollator = fileNameCollator();
  return paths.map((path) => ({ path, name: fileNameOf(path) }));
}

export function sortPathsNaturally(paths) {
  return namedPaths(paths).sort(byFileName).map((entry) => entry.path);
}

// The same order, sorted in slices (a folder may hold a hundred thousand images): runs of
// SORT_RUN sorted by the engine's stable sort, then merged pairwise, the left run first among
// equals, so the whole stays stable.
export const SORT_RUN = 512;

export async function sortPathsNaturallyInSlices(paths) {
  const slices = workSlices();
  const count = paths.length;
  let from = new Array(count);
  for (let lo = 0; lo < count; lo += SORT_RUN) {
    const run = namedPaths(paths.slice(lo, lo + SORT_RUN)).sort(byFileName);
    for (let k = 0; k < run.length; k++) from[lo + k] = run[k];
    if (slices.overdue()) await slices.pause();
  }
  let to = new Array(count);
  for (let width = SORT_RUN; width < count; width *= 2) {
    for (let lo = 0; lo < count; lo += 2 * width) {
      const mid = Math.min(lo + width, count);
      const hi = Math.min(lo + 2 * width, count);
      let i = lo;
      let j = mid;
      for (let k = lo; k < hi; k++) {
        to[k] = j >= hi || (i < mid && byFileName(from[i], from[j]) <= 0) ? from[i++] : from[j++];
        if (slices.due()) await slices.pause();
      }
    }
    [from, to] = [to, from];
  }
  return from.map((entry) => entry.path);
}

export function isGuestAccount(account) {
  return Boolean(account && (account.isGuest || account.id === BUILTIN_GUEST_ID));
}

// The active account, taken now, for a batch. While the key store has not yet answered for
// that account its record has no key, so the batch waits for the answer instead of
// uploading without one.
export function activeAccountForBatch() {
  return withKeyRead(getActiveAccount());
}

export function newTask(path) {
  return {
    id: newId(),
    filePath: path,
    sourceUrl: "",
    fileName: fileNameOf(path),
    status: "wait",
    sent: 0,
    total: 0,
    retry: null,
    url: "",
    urlViewer: "",
    mediumUrl: "",
    thumbUrl: "",
    error: "",
    errorCode: "",
    errorParams: null,
  };
}

export function errorText(error) {
  if (error && typeof error === "object" && "message" in error) return String(error.message);
  return String(error);
}

// Applies an upload_image answer to its task.
export function applyUploadAnswer(task, answer) {
  const text = (value) => (typeof value === "string" ? value : "");
  const url = answer ? text(answer.url) : "";
  if (answer && answer.success === true && url !== "") {
    setTaskStatus(task, "ok");
    task.url = url;
    task.urlViewer = text(answer.urlViewer) || url;
    task.mediumUrl = text(answer.mediumUrl) || url;
    task.thumbUrl = text(answer.thumbUrl) || url;
    task.error = "";
    task.errorCode = "";
    task.errorParams = null;
    // The service already had this image from an earlier upload: nothing was sent.
    task.reused = answer.reused === true;
  } else {
    setTaskStatus(task, "err");
    task.error = (answer && text(answer.error)) || t("toastUnknownError");
    const { code, params } = failureCodeOf(answer);
    task.errorCode = code;
    task.errorParams = params;
    task.reused = false;
  }
}

// A task of an address row carries `sourceUrl` (the service fetches the image) in place of
// `filePath`; `options` (see batchUploadOptions) are the batch's.
export function uploadArgs(task, account, options = {}) {
  const guest = isGuestAccount(account);
  const args = task.sourceUrl ? { sourceUrl: task.sourceUrl } : { filePath: task.filePath };
  Object.assign(args, {
    apiUrl: guest ? "" : String(account.apiUrl || ""),
    apiKey: guest ? "" : String(account.apiKey || ""),
    albumId: guest || !account.albumId ? null : String(account.albumId),
    isGuest: guest,
    accountId: guest ? BUILTIN_GUEST_ID : String(account.id),
    accountName: String(account.name || ""),
    history: keepsHistory(),
    skipUploaded: reusesUploads(),
    keepLocation: keepsLocation(),
  });
  const sent = uploadOptionsFor(task, options);
  if (sent !== null) args.options = sent;
  return args;
}

export async function runSingleUpload(task, account, options, ahead = false) {
  uploadStarts.set(task, (uploadStarts.get(task) || 0) + 1);
  task.paused = false;
  setTaskStatus(task, ahead ? "wait" : "uploading");
  task.error = "";
  task.errorCode = "";
  task.errorParams = null;
  task.sent = 0;
  task.total = 0;
  task.retry = null;
  taskUpdated(task, "begun");
  const args = uploadArgs(task, account, options);
  // The row is retried through this account, whichever is active then.
  task.account = { id: args.accountId, name: args.accountName };
  noteTaskAccount(task);
  const upload = { requestId: newId(), task, sent: 0, total: 0, stopped: false };
  if (uploadEventsOn) {
    args.requestId = upload.requestId;
    args.maxAttempts = UPLOAD_ATTEMPTS;
    if (ahead) args.reportStart = true;
    runningUploads.set(upload.requestId, upload);
    uploadOfTask.set(task, upload);
  }
  let answer = null;
  let failure = null;
  let failureCode = null;
  try {
    answer = await hostInvoke("upload_image", args);
  } catch (error) {
    failure = errorText(error);
    failureCode = failureCodeOf(error);
  }
  runningUploads.delete(upload.requestId);
  uploadOfTask.delete(task);
  if (answer && Number.isSafeInteger(answer.historyId) && answer.reused !== true) {
    noteRecordedAccount(args.accountId, args.accountName);
  }
  task.retry = null;
  if (upload.stopped) {
    // Stopped: the row went back to waiting at once; only an answer the service gave still
    // counts (it has the image). A failure, "Cancelled" or any other, is not the user's to see.
    noteUploadEnded(upload, false);
    if (failure === null && answer && answer.success === true && typeof answer.url === "string" && answer.url !== "") {
      applyUploadAnswer(task, answer);
    }
  } else {
    noteUploadEnded(upload, true);
    if (failure !== null) {
      setTaskStatus(task, "err");
      task.error = failure;
      task.errorCode = failureCode.code;
      task.errorParams = failureCode.params;
    } else {
      applyUploadAnswer(task, answer);
    }
  }
  taskUpdated(task, "answer");
  if (!upload.stopped || task.status === "ok") noteUploadOutcome(task.status === "ok");
}

// Runs `list` as one batch of at most JS_CONCURRENCY uploads at once, as `held` when given (a
// batch begun before its tasks were known), else as a batch of its own.
export async function processQueue(list, account, held = null) {
  const batch = held || beginBatch();
  const tasksOfBatch = list.slice();
  const options = batchUploadOptions(account);
  const startsAtForming = tasksOfBatch.map((task) => uploadStarts.get(task) || 0);
  countTransferFiles(tasksOfBatch.length);
  // Calls go ahead only for rows that wait: a failed row being retried shows its failure until
  // one of the ten lanes takes it.
  const ahead = callsAhead() && tasksOfBatch.every((task) => task.status === "wait");
  let cursor = 0;
  const worker = async () => {
    while (cursor < tasksOfBatch.length && batchLive(batch)) {
      const index = cursor++;
      const task = tasksOfBatch[index];
      if (task.removed || (uploadStarts.get(task) || 0) !== startsAtForming[index]) {
        countTransferFiles(-1);
        continue;
      }
      await runSingleUpload(task, account, options, ahead);
    }
  };
  try {
    const workers = [];
    const lanes = ahead ? JS_CONCURRENCY + UPLOAD_CALLS_AHEAD : JS_CONCURRENCY;
    for (let i = 0; i < Math.min(lanes, tasksOfBatch.length); i++) workers.push(worker());
    await Promise.all(workers);
  } finally {
    // Those a Stop kept from starting.
    countTransferFiles(-(tasksOfBatch.length - cursor));
    endBatch(batch);
  }
}

export function cancelUpload(upload) {
  upload.stopped = true;
  hostInvoke("cancel_upload", { requestId: upload.requestId }).catch(() => {});
}

// Removes one row; a running upload of it is cancelled first, and a waiting one never starts.
// (The table moves focus to the row that takes its place.)
export function removeTask(task) {
  const upload = uploadOfTask.get(task);
  if (upload && !upload.stopped) cancelUpload(upload);
  task.removed = true;
  const at = removeListedTask(task);
  forgetPastedFiles([task]);
  if (at >= 0) noteSessionRows({ remove: [taskSource(task)] });
}

// Stop: every batch takes no further task, and every upload under way is cancelled; their rows
// are waiting again at once (their answers, "Cancelled", are not failures), ready for Resume.
export function stopUploads() {
  if (!batchesRunning()) return;
  stopBatches();
  // The calls still waiting in the native gate's line leave it before the uploads under way give
  // their permits back, so that no permit passes to a call about to be cancelled.
  const under = Array.from(runningUploads.values());
  const waiting = under.filter((upload) => upload.task.status === "wait");
  for (const upload of waiting.concat(under.filter((upload) => upload.task.status !== "wait"))) {
    if (upload.stopped) continue;
    const task = upload.task;
    setTaskStatus(task, "wait");
    task.retry = null;
    cancelUpload(upload);
  }
  // Every waiting row is paused: those interrupted (they start again from their first byte) and
  // those not begun.
  for (const task of tasks) if (task.status === "wait") task.paused = true;
  setPausedByStop(true);
}

// Resume: one batch over the rows that wait, with the account active at the press.
export async function resumeUploads() {
  if (batchesUnderWay() > 0) return;
  setPausedByStop(false);
  const batch = beginBatch();
  try {
    const account = await activeAccountForBatch();
    await processQueue(tasks.filter((task) => task.status === "wait"), account, batch);
  } finally {
    endBatch(batch);
  }
}

export function onStopClick() {
  if (batchesRunning()) stopUploads();
  else resumeUploads();
}

// Drops add their tasks one after another, each as one block of rows.
export let addingTurn = Promise.resolve();

export function inAddingTurn(work) {
  const turn = addingTurn.then(work);
  addingTurn = turn.catch(() => {});
  return turn;
}

// Adds a task for each sorted path that the list does not hold yet, in slices; a path this
// drop itself repeats is added again. Each slice checks against the list as it is then, so no
// two drops ever both add one path. Stops when the list is cleared meanwhile and gives back
// null: that batch never starts.
export async function addNewPaths(sorted, makeTask = newTask) {
  const slices = workSlices();
  const list = tasks;
  const mine = new Set();
  const added = [];
  let next = 0;
  while (next < sorted.length) {
    if (tasks !== list) return null;
    const known = currentListing().paths;
    const slice = [];
    for (; next < sorted.length && !slices.due(); next++) {
      const path = sorted[next];
      if (known.has(path) && !mine.has(path)) continue;
      mine.add(path);
      slice.push(makeTask(path));
    }
    appendTasks(slice);
    for (const task of slice) added.push(task);
    if (next < sorted.length) await slices.pause();
  }
  // The table's rows as the next start may bring them back: the whole drop in one call, each row
  // under what it uploads (an address row under its address).
  if (added.length > 0) noteSessionRows({ add: added.map(taskSource) });
  return added;
}

// The paths of expand_image_paths's grouped answer (a third the size of the plain list for a big
// folder), in its order: each group's folder followed by each of its names. Anything malformed in
// it is passed over.
export function pathsOfGroups(groups) {
  const paths = [];
  if (!Array.isArray(groups)) return paths;
  for (const group of groups) {
    if (!group || typeof group.folder !== "string" || !Array.isArray(group.names)) continue;
    for (const name of group.names) {
      if (typeof name === "string") paths.push(group.folder + name);
    }
  }
  return paths;
}

// `sorted` (natural order) put in the order of `named`, the paths they were found under: the
// images of each named file or folder together, in the order named, each folder's in the order
// they came. A path found under no name (none should be) goes last.
export function inNamedOrder(sorted, named) {
  const rank = new Map();
  named.forEach((path, i) => {
    const key = path.length > 1 ? path.replace(/\/+$/, "") : path;
    if (!rank.has(key)) rank.set(key, i);
  });
  const buckets = Array.from({ length: named.length + 1 }, () => []);
  for (const path of sorted) {
    let at = named.length;
    for (let key = path; key !== ""; key = key.slice(0, Math.max(0, key.lastIndexOf("/")))) {
      if (rank.has(key)) {
        at = rank.get(key);
        break;
      }
    }
    buckets[at].push(path);
  }
  return [].concat(...buckets);
}

// A drop's batch runs from the drop on: a Stop while its files are listed and added keeps them
// waiting.
// The image files that expand_image_paths's grouped answer names without listing them: their
// paths are not UTF-8 text, which the bridge cannot carry (each comes with U+FFFD in place of
// every byte that is not).
export function pathsNotUtf8(groups) {
  const paths = [];
  if (!Array.isArray(groups)) return paths;
  for (const group of groups) {
    if (!group || !Array.isArray(group.notUtf8)) continue;
    for (const path of group.notUtf8) if (typeof path === "string") paths.push(path);
  }
  return paths;
}

// The toast for image files left out for their names: how many, and the first few names.
export const NAMED_NOT_UTF8 = 3;
export function notUtf8Text(paths) {
  const names = paths.slice(0, NAMED_NOT_UTF8).map(fileNameOf);
  if (paths.length > NAMED_NOT_UTF8) names.push("\u2026");
  return t("toastNamesNotUtf8", { count: paths.length, names: names.join(", ") });
}

// `notUtf8`: paths the drop itself could only name (see pathsNotUtf8). Paths named on the command
// line (`inGivenOrder`) keep the order they were named in.
export async function enqueueFiles(paths, notUtf8 = [], inGivenOrder = false) {
  const batch = beginBatch();
  try {
    const account = await activeAccountForBatch();
    let found;
    try {
      found = await hostInvoke("expand_image_paths", { paths: Array.from(paths, String), grouped: true });
    } catch (error) {
      showToast(errorText(error));
      return;
    }
    const listed = pathsOfGroups(found);
    const unlisted = notUtf8.concat(pathsNotUtf8(found));
    // Files left out for their names are named, also when nothing else was found.
    const nothingNew = unlisted.length > 0 ? notUtf8Text(unlisted) : t("toastNoNewImages");
    if (unlisted.length > 0) showToast(nothingNew);
    if (listed.length === 0 && unlisted.length > 0) return;
    let sorted = await sortPathsNaturallyInSlices(listed);
    if (inGivenOrder) sorted = inNamedOrder(sorted, Array.from(paths, String));
    await addAndUpload(sorted, newTask, account, batch, nothingNew);
  } finally {
    endBatch(batch);
  }
}

// Adds a row for each of `sources` (sorted paths, or addresses in their order) made by
// `makeTask`, and uploads the new ones as `batch`. `nothingNew` is the toast when none is new.
export async function addAndUpload(sources, makeTask, account, batch, nothingNew = t("toastNoNewImages")) {
  const added = await inAddingTurn(() => addNewPaths(sources, makeTask));
  if (added === null) return;
  if (added.length === 0) {
    showToast(nothingNew);
    return;
  }
  await processQueue(added, account, batch);
}

// The account with this id as it is now, its key read, for a retry of rows sent through it;
// null when it no longer exists.
export async function accountForRetry(id) {
  if (id === BUILTIN_GUEST_ID) return guestAccount();
  if (keyBeingRead(id)) await allKeysRead();
  const account = allAccounts().find((s) => s.id === id);
  if (!account) return null;
  return { ...account };
}

// Failed rows still failed and listed (while an account was looked up, another batch may have
// taken some, or Clear removed them).
export function stillFailed(list) {
  const listed = new Set(tasks);
  return list.filter((task) => task.status === "err" && listed.has(task));
}

// Rows whose account no longer exists, waiting in the dialog for the user to choose one.
export let orphanedRetries = [];

// Retry Failed: the rows failed at the press, each through the account it was sent with (a row
// never sent goes through the account active at the press), one batch per account. Rows whose
// account has been deleted are not sent anywhere until the user chooses the account for them.
export async function retryFailed() {
  const failed = tasks.filter((task) => task.status === "err");
  if (failed.length === 0) return;
  const groups = new Map();
  for (const task of failed) {
    const id = task.account ? task.account.id : null;
    if (!groups.has(id)) groups.set(id, []);
    groups.get(id).push(task);
  }
  const runs = [];
  const orphans = [];
  for (const [id, group] of groups) {
    const account = id === null ? await activeAccountForBatch() : await accountForRetry(id);
    if (account === null) orphans.push(...group);
    else runs.push(processQueue(stillFailed(group), account, null));
  }
  if (orphans.length > 0) askRetryAccount(orphans);
  await Promise.all(runs);
}

// A failed row's own Retry: through the account it was sent with, or the one the user chooses
// when that account is gone.
export async function retryTask(task) {
  if (task.status !== "err") return;
  const account = task.account ? await accountForRetry(task.account.id) : await activeAccountForBatch();
  if (account === null) askRetryAccount([task]);
  else await processQueue(stillFailed([task]), account, null);
}

export function askRetryAccount(orphans) {
  orphanedRetries = orphans;
  const select = $("retryAccountSelect");
  select.textContent = "";
  for (const account of [guestAccount(), ...allAccounts()]) {
    const option = document.createElement("option");
    option.value = account.id;
    option.textContent = account.name;
    select.appendChild(option);
  }
  select.value = getActiveAccount().id;
  $("retryAccountDesc").textContent = t("retryAccountDesc", { count: orphans.length });
  showModal("retryAccountModal");
}

export async function onRetryAccountConfirm() {
  const orphans = orphanedRetries;
  orphanedRetries = [];
  hideModal("retryAccountModal");
  const account = await accountForRetry($("retryAccountSelect").value);
  if (account === null || orphans.length === 0) return;
  await processQueue(stillFailed(orphans), account, null);
}

export function onRetryAccountCancel() {
  orphanedRetries = [];
  hideModal("retryAccountModal");
}

export function clearTasks() {
  const held = tasks;
  replaceTasks([]);
  forgetPastedFiles(held);
  noteSessionRows({ clear: true });
}

// Drops and the file dialog

export function onDragDrop(event) {
  if (!event || typeof event !== "object") return;
  const zone = $("dropZone");
  if (event.type === "enter" || event.type === "over") {
    zone.classList.add("drag-over");
  } else if (event.type === "leave") {
    zone.classList.remove("drag-over");
  } else if (event.type === "drop") {
    zone.classList.remove("drag-over");
    const strings = (list) => (Array.isArray(list) ? list.filter((p) => typeof p === "string") : []);
    enqueueFiles(strings(event.paths), strings(event.notUtf8));
  }
}

export async function selectFiles() {
  const h = host();
  if (!h) return;
  let chosen;
  try {
    chosen = await h.dialog.open({ multiple: true, filter: { name: "Images", extensions: IMAGE_EXTENSIONS.slice() } });
  } catch (error) {
    showToast(errorText(error));
    return;
  }
  if (chosen === null || chosen === undefined) return;
  const paths = Array.isArray(chosen) ? chosen : [chosen];
  if (paths.length > 0) enqueueFiles(paths);
}

export function bindUploads() {
  const h = host();
  if (h && typeof h.onDragDrop === "function") h.onDragDrop(onDragDrop);
  if (h && typeof h.onUploadEvent === "function") h.onUploadEvent(onUploadEvent);
  $("stopBtn").addEventListener("click", onStopClick);
  $("selectFilesBtn").addEventListener("click", selectFiles);
  $("retryFailedBtn").addEventListener("click", retryFailed);
  $("confirmRetryAccountBtn").addEventListener("click", onRetryAccountConfirm);
  $("cancelRetryAccountBtn").addEventListener("click", onRetryAccountCancel);
  $("clearBtn").addEventListener("click", clearTasks);
}
