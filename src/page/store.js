// The upload store: the one owner of the upload list (tasks in table order), its counts, the
// batches under way and the transfer they make. Nothing else assigns to what it holds: the
// queue changes it through the operations below, and the views (the table, the summary, the
// desktop) hear of each change through onStoreChange and read it back.
//
// A change notification is an object with a `type`:
//   "tasks"    {change: "added", added} | {change: "removed", task, at} |
//              {change: "replaced", outside}
//   "status"   {task, from, to}: a listed task's state changed (counts already moved)
//   "task"     {task, part}: fields of a task that its row shows changed; `part` says which:
//              "progress" (bytes sent), "state" (any field; the summary counts it),
//              "tick" (only the shown wait before a retry), "begun" (a try set up),
//              "answer" (a try ended)
//   "account"  {task, accounts}: a listed task went through an account the list had not used;
//              `accounts` counts them
//   "batches"  {change: "begun", first} | {change: "ended", idle}
//   "paused"   {paused}: whether waiting rows wait because of a Stop
// Listeners run at once, in the order they subscribed, before the operation returns.

// ---------------------------------------------------------------------------
// Change notifications
// ---------------------------------------------------------------------------

const listeners = [];

export function onStoreChange(listener) {
  listeners.push(listener);
}

function notify(change) {
  for (const listener of listeners) listener(change);
}

// ---------------------------------------------------------------------------
// The upload list and its counts
// ---------------------------------------------------------------------------

// Upload tasks in table order; in memory only. Read it, never change it: only the operations
// here add, remove or replace tasks.
export let tasks = [];

// What a row uploads: its file's path, or the address the service fetches.
export function taskSource(task) {
  return task.sourceUrl || task.filePath;
}

function countStatus(counts, status, step) {
  if (status === "ok") counts.ok += step;
  else if (status === "err") counts.err += step;
  else if (status === "wait") counts.wait += step;
}

// The list as the table counts it: each listed task's position, the listed paths, and the counts
// of the summary, kept as tasks are added and change state instead of being recounted at every
// answer. `next` is the number the next task added gets: numbers stay as the table showed them
// when rows are removed. `accounts` holds the ids of the accounts the list's rows have been sent
// through.
function countsOf(list) {
  const counts = { position: new Map(), paths: new Set(), accounts: new Set(), ok: 0, err: 0, wait: 0, next: 1 };
  list.forEach((task, i) => {
    if (task.account) counts.accounts.add(task.account.id);
    counts.next = Math.max(counts.next, (task.number || i + 1) + 1);
    counts.position.set(task, i);
    counts.paths.add(taskSource(task));
    countStatus(counts, task.status, 1);
  });
  return counts;
}

let listing = countsOf(tasks);
// Set only when automation has edited the list in place (see editedOutside): the counts are
// then made afresh at the next read.
let listingStale = false;

// The counts of the list as it is now: {position, paths, accounts, ok, err, wait, next}. Read
// them, never change them.
export function currentListing() {
  if (listingStale) {
    listingStale = false;
    listing = countsOf(tasks);
  }
  return listing;
}

// The list itself has been edited in place by automation (tests and benchmarks push rows into
// it): the counts are made afresh before they are next read.
export function editedOutside() {
  listingStale = true;
}

// Takes `list` as the whole list (Clear), counting it afresh. Automation replaces the list as
// `outside`: the views then wait to be told to draw it (renderTasksFull).
export function replaceTasks(list, outside = false) {
  tasks = list;
  listing = countsOf(list);
  listingStale = false;
  notify({ type: "tasks", change: "replaced", outside });
  return list;
}

// Adds tasks at the end of the list, numbering them.
export function appendTasks(added) {
  const counted = currentListing();
  for (const task of added) {
    task.number = counted.next++;
    counted.position.set(task, tasks.length);
    counted.paths.add(taskSource(task));
    tasks.push(task);
    countStatus(counted, task.status, 1);
  }
  if (added.length > 0) notify({ type: "tasks", change: "added", added });
}

// Takes a task out of the list, keeping the counts and positions. Its position, or -1 when it
// was not listed.
export function removeListedTask(task) {
  const counted = currentListing();
  const at = counted.position.get(task);
  if (at === undefined) return -1;
  tasks.splice(at, 1);
  counted.position.delete(task);
  for (let i = at; i < tasks.length; i++) counted.position.set(tasks[i], i);
  // A drop may list one path twice.
  const source = taskSource(task);
  if (!tasks.some((other) => taskSource(other) === source)) counted.paths.delete(source);
  countStatus(counted, task.status, -1);
  notify({ type: "tasks", change: "removed", task, at });
  return at;
}

// Every change of a task's state goes through here. A task of a list that has been cleared
// while it was uploading changes no count.
export function setTaskStatus(task, status) {
  const counted = currentListing();
  const from = task.status;
  const listed = counted.position.has(task);
  if (listed) {
    countStatus(counted, from, -1);
    countStatus(counted, status, 1);
  }
  task.status = status;
  if (listed && from !== status) notify({ type: "status", task, from, to: status });
}

// Fields of `task` that its row shows have changed (see "task" above for `part`).
export function taskUpdated(task, part) {
  notify({ type: "task", task, part });
}

// Notes the account a task has just been sent through (its `account`, {id, name}).
export function noteTaskAccount(task) {
  const counted = currentListing();
  if (!counted.position.has(task) || counted.accounts.has(task.account.id)) return;
  counted.accounts.add(task.account.id);
  notify({ type: "account", task, accounts: counted.accounts.size });
}

// ---------------------------------------------------------------------------
// Batches
// ---------------------------------------------------------------------------

// Stop moves `stopTurn` on: a batch formed before that takes no further task. `batches` counts
// those that have not ended (a stopped one ends when its cancelled uploads have answered),
// `liveBatches` those of the current turn.
let stopTurn = 0;
let batches = 0;
let liveBatches = 0;
// Whether rows wait because of a Stop (the summary says "Paused" until a batch sends them).
let pausedByStop = false;

export function batchesUnderWay() {
  return batches;
}

export function batchesRunning() {
  return liveBatches > 0;
}

export function isPausedByStop() {
  return pausedByStop;
}

export function setPausedByStop(paused) {
  pausedByStop = paused;
  notify({ type: "paused", paused });
}

// Whether `batch` may still take tasks (no Stop since it was formed).
export function batchLive(batch) {
  return batch.turn === stopTurn;
}

export function beginBatch() {
  const first = batches === 0;
  if (first) resetTransfer();
  batches++;
  liveBatches++;
  const batch = { turn: stopTurn, ended: false };
  notify({ type: "batches", change: "begun", first });
  return batch;
}

export function endBatch(batch) {
  if (batch.ended) return;
  batch.ended = true;
  batches--;
  if (batch.turn === stopTurn) liveBatches--;
  if (batches === 0) resetTransfer();
  notify({ type: "batches", change: "ended", idle: batches === 0 });
}

// Stop: every batch formed so far takes no further task.
export function stopBatches() {
  stopTurn++;
  liveBatches = 0;
}

// ---------------------------------------------------------------------------
// Transfer
// ---------------------------------------------------------------------------

// What the summary tells of the uploads of the batches under way. File sizes are known only from
// each upload's first progress report, so the total counts the files not yet reported at the
// mean size of those reported: exact once every file has begun to go out, and close before for
// batches of like files. `files` counts the files of the batches still to end, `sized` those of
// them whose size is known; a file that has ended counts as sent whole. Read it, never change it.
export let transfer = null;

function resetTransfer() {
  transfer = { files: 0, sized: 0, sizedFiles: 0, sizedBytes: 0, sent: 0, samples: [] };
}
resetTransfer();

// Files a batch will upload (`count` > 0) or no longer will (`count` < 0: skipped, or kept from
// starting by a Stop).
export function countTransferFiles(count) {
  transfer.files += count;
}

// How far back the rate for the time left looks, and how much of it it needs.
export const RATE_WINDOW_MS = 10000;
export const RATE_MIN_SPAN_MS = 1000;

// {sent, total, leftMs} of the uploads under way, or null when nothing is known yet; leftMs is
// null until the rate is known. Keeps a sample for the rate at each call.
export function transferEstimate(now) {
  const run = transfer;
  if (batches === 0 || run.sizedFiles === 0) return null;
  const mean = run.sizedBytes / run.sizedFiles;
  const total = Math.round(run.sizedBytes + (run.files - run.sized) * mean);
  const sent = Math.min(run.sent, total);
  const samples = run.samples;
  samples.push([now, sent]);
  while (samples.length > 2 && now - samples[1][0] >= RATE_WINDOW_MS) samples.shift();
  const [since, sentThen] = samples[0];
  const rate = now - since >= RATE_MIN_SPAN_MS ? (sent - sentThen) / (now - since) : 0;
  return { sent, total, leftMs: rate > 0 ? (total - sent) / rate : null };
}

// Progress of one upload: `sent` of `total` bytes of its request.
export function noteUploadProgress(upload, sent, total) {
  const run = transfer;
  if (upload.total === 0) {
    run.sized++;
    run.sizedFiles++;
  }
  run.sizedBytes += total - upload.total;
  run.sent += sent - upload.sent;
  upload.sent = sent;
  upload.total = total;
}

// An upload that has ended: it no longer waits; sent whole when it has ended (`whole`), else
// (stopped, removed) it leaves the estimate.
export function noteUploadEnded(upload, whole) {
  const run = transfer;
  run.files--;
  if (upload.total === 0) return;
  run.sized--;
  if (whole) {
    run.sent += upload.total - upload.sent;
  } else {
    run.sizedFiles--;
    run.sizedBytes -= upload.total;
    run.sent -= upload.sent;
  }
}
