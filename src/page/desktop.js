import { $, hideModal, host, showModal } from "./base.js";
import { t } from "./i18n.js";
import { enqueueFiles, stopUploads } from "./queue.js";
import { batchesRunning, batchesUnderWay, onStoreChange } from "./store.js";
import { sessionRowsStored } from "./history.js";

// ---------------------------------------------------------------------------
// The desktop: paths the program is asked to open, the guarded close, and the notification at
// the end of a long run of uploads
// ---------------------------------------------------------------------------

// A run of uploads: from the first batch begun while none was under way to the end of the last.
// The desktop hears of a run's end when it lasted longer than this, and only when the window is
// not the active one (the host decides that).
export const LONG_RUN_MS = 10000;

// How long Stop and Quit waits for the stopped uploads to answer and the table's rows to be
// stored before the program ends anyway.
export const QUIT_WAIT_MS = 15000;

export let runStartedAt = 0;
export function setRunStartedAt(value) {
  runStartedAt = value;
  return value;
}
export let runTally = { ok: 0, err: 0 };
export let closeGuarded = false;
export let quitting = false;

export function hostOp(name, args) {
  const h = host();
  if (!h || typeof h.op !== "function") return Promise.reject(new Error("native host is not available"));
  return h.op(name, args);
}

// While uploads are under way or waiting, a close request comes to the page instead of closing.
export function setCloseGuard(guard) {
  if (closeGuarded === guard) return;
  closeGuarded = guard;
  hostOp("app:guardClose", { guard }).catch(() => {});
}

export function noteWorkBegins() {
  runStartedAt = Date.now();
  runTally = { ok: 0, err: 0 };
  setCloseGuard(true);
}

// A run begins with the first batch begun while none was under way, and ends with the last.
onStoreChange((change) => {
  if (change.type !== "batches") return;
  if (change.change === "begun" && change.first) noteWorkBegins();
  else if (change.change === "ended" && change.idle) noteWorkEnded();
});

// An upload of the run has ended: a success, or a failure the row shows.
export function noteUploadOutcome(success) {
  if (success) runTally.ok++;
  else runTally.err++;
}

export function noteWorkEnded() {
  if (quitting) return;
  setCloseGuard(false);
  const tally = runTally;
  if (Date.now() - runStartedAt > LONG_RUN_MS && tally.ok + tally.err > 0) {
    hostOp("app:notify", {
      title: t("runDoneTitle"),
      body: t("runDoneBody", { ok: tally.ok, err: tally.err }),
    }).catch(() => {});
  }
}

// Files and folders named on the command line, or by a later launch: queued as a drop is, in the
// order named.
export function openNamedPaths(paths) {
  const list = Array.isArray(paths) ? paths.filter((p) => typeof p === "string" && p !== "") : [];
  if (list.length > 0) enqueueFiles(list, [], true);
}

export function onAppEvent(event) {
  if (!event || typeof event !== "object") return;
  if (event.type === "open") openNamedPaths(event.paths);
  else if (event.type === "closeRequested") askBeforeClosing();
}

export function askBeforeClosing() {
  if (quitting) return;
  showModal("closeGuardModal");
  $("closeGuardKeepBtn").focus();
}

export function keepUploading() {
  hideModal("closeGuardModal");
  hostOp("app:answerClose", { quit: false }).catch(() => {});
}

export function waitFor(condition, ms) {
  const deadline = Date.now() + ms;
  return new Promise((resolve) => {
    const check = () => {
      if (condition() || Date.now() >= deadline) resolve();
      else setTimeout(check, 50);
    };
    check();
  });
}

// Stops every upload and ends the program once the stopped ones have answered (an answer the
// service gave meanwhile is recorded as it always is; a cancelled upload records nothing) and the
// table's rows are stored, so that the next start offers them back.
export async function stopAndQuit() {
  if (quitting) return;
  quitting = true;
  $("closeGuardKeepBtn").disabled = true;
  $("closeGuardQuitBtn").disabled = true;
  const deadline = Date.now() + QUIT_WAIT_MS;
  if (batchesRunning()) stopUploads();
  await waitFor(() => batchesUnderWay() === 0, QUIT_WAIT_MS);
  await Promise.race([sessionRowsStored(), waitFor(() => false, Math.max(0, deadline - Date.now()))]);
  hostOp("app:answerClose", { quit: true }).catch(() => {});
}

export async function takeOpenedPaths() {
  let paths;
  try {
    paths = await hostOp("app:openedPaths", {});
  } catch (_) {
    return;
  }
  openNamedPaths(paths);
}

export function bindDesktop() {
  const h = host();
  if (h && typeof h.onAppEvent === "function") h.onAppEvent(onAppEvent);
  $("closeGuardKeepBtn").addEventListener("click", keepUploading);
  $("closeGuardDismissBtn").addEventListener("click", keepUploading);
  $("closeGuardQuitBtn").addEventListener("click", stopAndQuit);
  takeOpenedPaths();
}
