"use strict";

// ---------------------------------------------------------------------------
// Upload queue
// ---------------------------------------------------------------------------

const IMAGE_EXTENSIONS = Object.freeze(["jpg", "jpeg", "png", "gif", "webp", "bmp"]);

// How many uploads of each task have been started. A batch notes the count of each of its
// tasks when it is formed and skips a task whose count has moved on by the time a worker
// reaches it: another batch has taken that task meanwhile, so it is never uploaded twice.
const uploadStarts = new WeakMap();

// The last component of a path, splitting at both separators; the whole path when that
// component is empty.
function fileNameOf(path) {
  const text = String(path);
  const cut = Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\"));
  const name = text.slice(cut + 1);
  return name === "" ? text : name;
}

let nameCollator = null;

// Natural file-name order: the web view's default locale, primary strength, numeric runs by
// value. Under the C/POSIX locale the engine's default is the POSIX variant, whose ordering
// is byte-like and tells case apart; English collation (the root order) stands in for it
// ("und" would resolve to that same default). The sort is stable, so names that compare
// equal keep their order.
function fileNameCollator() {
  const options = { sensitivity: "base", numeric: true };
  const collator = new Intl.Collator(undefined, options);
  if (/-u(-[a-z0-9]+)*-va-posix\b/i.test(collator.resolvedOptions().locale)) {
    return new Intl.Collator("en", options);
  }
  return collator;
}

function byFileName(a, b) {
  return nameCollator.compare(a.name, b.name);
}

function namedPaths(paths) {
  if (nameCollator === null) nameCollator = fileNameCollator();
  return paths.map((path) => ({ path, name: fileNameOf(path) }));
}

function sortPathsNaturally(paths) {
  return namedPaths(paths).sort(byFileName).map((entry) => entry.path);
}

// The same order, sorted in slices (a folder may hold a hundred thousand images): runs of
// SORT_RUN sorted by the engine's stable sort, then merged pairwise, the left run first among
// equals, so the whole stays stable.
const SORT_RUN = 512;

async function sortPathsNaturallyInSlices(paths) {
  const slices = workSlices();
  let from = namedPaths(paths);
  const count = from.length;
  for (let lo = 0; lo < count; lo += SORT_RUN) {
    const run = from.slice(lo, lo + SORT_RUN).sort(byFileName);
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

// Service answers are outside input: only http and https addresses become links or images.
function isWebUrl(text) {
  if (typeof text !== "string" || text === "") return false;
  let url;
  try {
    url = new URL(text);
  } catch (_) {
    return false;
  }
  return url.protocol === "http:" || url.protocol === "https:";
}

function isGuestSite(site) {
  return Boolean(site && (site.isGuest || site.id === BUILTIN_GUEST_ID));
}

// The active account, taken now, for a batch. While the key store has not yet answered for
// that account its record has no key, so the batch waits for the answer instead of
// uploading without one.
async function activeSiteForBatch() {
  const site = getActiveSite();
  if (site.isGuest || !keysLoading.has(site.id)) return site;
  await keysReady;
  if (storedKeys.has(site.id)) site.apiKey = storedKeys.get(site.id);
  return site;
}

function newTask(path) {
  return {
    id: newId(),
    filePath: path,
    fileName: fileNameOf(path),
    status: "wait",
    url: "",
    urlViewer: "",
    mediumUrl: "",
    thumbUrl: "",
    error: "",
  };
}

function errorText(error) {
  if (error && typeof error === "object" && "message" in error) return String(error.message);
  return String(error);
}

// Applies an upload_image answer to its task.
function applyUploadAnswer(task, answer) {
  const text = (value) => (typeof value === "string" ? value : "");
  const url = answer ? text(answer.url) : "";
  if (answer && answer.success === true && url !== "") {
    setTaskStatus(task, "ok");
    task.url = url;
    task.urlViewer = text(answer.urlViewer) || url;
    task.mediumUrl = text(answer.mediumUrl) || url;
    task.thumbUrl = text(answer.thumbUrl) || url;
    task.error = "";
  } else {
    setTaskStatus(task, "err");
    task.error = (answer && text(answer.error)) || t("toastUnknownError");
  }
}

function uploadArgs(task, site) {
  const guest = isGuestSite(site);
  return {
    filePath: task.filePath,
    apiUrl: guest ? "" : String(site.apiUrl || ""),
    apiKey: guest ? "" : String(site.apiKey || ""),
    albumId: guest || !site.albumId ? null : String(site.albumId),
    isGuest: guest,
  };
}

async function runSingleUpload(task, site) {
  uploadStarts.set(task, (uploadStarts.get(task) || 0) + 1);
  setTaskStatus(task, "uploading");
  task.error = "";
  updateTaskRow(task);
  try {
    applyUploadAnswer(task, await hostInvoke("upload_image", uploadArgs(task, site)));
  } catch (error) {
    setTaskStatus(task, "err");
    task.error = errorText(error);
  }
  updateTaskRow(task);
  updateStats();
}

async function processQueue(batch, site) {
  const list = batch.slice();
  const startsAtForming = list.map((task) => uploadStarts.get(task) || 0);
  let cursor = 0;
  const worker = async () => {
    while (cursor < list.length) {
      const index = cursor++;
      const task = list[index];
      if ((uploadStarts.get(task) || 0) !== startsAtForming[index]) continue;
      await runSingleUpload(task, site);
    }
  };
  const workers = [];
  for (let i = 0; i < Math.min(JS_CONCURRENCY, list.length); i++) workers.push(worker());
  await Promise.all(workers);
}

// Drops add their tasks one after another, each as one block of rows.
let addingTurn = Promise.resolve();

function inAddingTurn(work) {
  const turn = addingTurn.then(work);
  addingTurn = turn.catch(() => {});
  return turn;
}

// Adds a task for each sorted path that the list does not hold yet, in slices; a path this
// drop itself repeats is added again. Each slice checks against the list as it is then, so no
// two drops ever both add one path. Stops when the list is cleared meanwhile and gives back
// null: that batch never starts.
async function addNewPaths(sorted) {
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
      slice.push(newTask(path));
    }
    appendTasks(slice);
    for (const task of slice) added.push(task);
    showRowsInView();
    updateStats();
    if (next < sorted.length) await slices.pause();
  }
  return added;
}

async function enqueueFiles(paths) {
  const site = await activeSiteForBatch();
  let found;
  try {
    found = await hostInvoke("expand_image_paths", { paths: Array.from(paths, String) });
  } catch (error) {
    showToast(errorText(error));
    return;
  }
  const listed = Array.isArray(found) ? found.filter((p) => typeof p === "string") : [];
  const sorted = await sortPathsNaturallyInSlices(listed);
  const added = await inAddingTurn(() => addNewPaths(sorted));
  if (added === null) return;
  if (added.length === 0) {
    showToast(t("toastNoNewImages"));
    return;
  }
  await processQueue(added, site);
}

async function retryFailed() {
  const failed = tasks.filter((task) => task.status === "err");
  if (failed.length === 0) return;
  const site = await activeSiteForBatch();
  // While the key was awaited another batch may have taken a task, or Clear removed it.
  const listed = new Set(tasks);
  await processQueue(failed.filter((task) => task.status === "err" && listed.has(task)), site);
}

function clearTasks() {
  tasks = [];
  renderTasksFull();
}

// Drops and the file dialog

function onDragDrop(event) {
  if (!event || typeof event !== "object") return;
  const zone = $("dropZone");
  if (event.type === "enter" || event.type === "over") {
    zone.classList.add("drag-over");
  } else if (event.type === "leave") {
    zone.classList.remove("drag-over");
  } else if (event.type === "drop") {
    zone.classList.remove("drag-over");
    const paths = Array.isArray(event.paths) ? event.paths.filter((p) => typeof p === "string") : [];
    enqueueFiles(paths);
  }
}

async function selectFiles() {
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

function bindUploads() {
  const h = host();
  if (h && typeof h.onDragDrop === "function") h.onDragDrop(onDragDrop);
  $("selectFilesBtn").addEventListener("click", selectFiles);
  $("retryFailedBtn").addEventListener("click", retryFailed);
  $("clearBtn").addEventListener("click", clearTasks);
  const body = $("resultBody");
  body.addEventListener("keydown", onResultKeydown);
  $("tableWrap").addEventListener("scroll", onTableScroll, { passive: true });
  if (typeof ResizeObserver === "function") new ResizeObserver(() => showRowsInView()).observe($("tableWrap"));
  body.addEventListener("mouseover", onResultOver);
  body.addEventListener("mouseout", onResultOut);
  body.addEventListener("click", onResultClick);
  const pop = $("thumbPreviewPopover");
  pop.addEventListener("mouseenter", cancelHideThumbPopover);
  pop.addEventListener("mouseleave", scheduleHideThumbPopover);
  pop.addEventListener("click", openPreviewTarget);
  pop.addEventListener("keydown", onActivationKey(openPreviewTarget));
}
