import { measureRows, rowHeightGuess, rowsInView } from "./row_window.js";
import {
  $, BUILTIN_GUEST_ID, STORAGE_KEY_KEEP_HISTORY, STORAGE_KEY_REUSE_UPLOADS, hideModal, host,
  hostInvoke, showModal, showToast, storageGet, storageSet,
} from "./base.js";
import { appendTasks, currentListing, taskSource } from "./store.js";
import { escapeHtml, getFormattedOutput } from "./formats.js";
import { currentLanguage, t } from "./i18n.js";
import { ACTION_BUTTON_IDS, detailHtml, setDisabled, statusBadgeHtml } from "./table.js";
import { applyUploadAnswer, errorText, fileNameOf, inAddingTurn, newTask } from "./queue.js";
import { isImageAddress, newAddressTask } from "./sources.js";
import { bindActionButtons } from "./actions.js";

// ---------------------------------------------------------------------------
// Upload history: the history view, its settings, and bringing back the last window's rows
// ---------------------------------------------------------------------------

// Whether uploads are recorded in the upload history, and whether an earlier success for the
// same image on the same account is used instead of sending it again (both on unless turned off).
// Read by others through keepsHistory() and reusesUploads(); changed only here (the settings'
// switches) and through their setters.
export let keepHistory = true;
export let reuseUploads = true;
export function keepsHistory() {
  return keepHistory;
}
export function reusesUploads() {
  return reuseUploads;
}
export function setKeepHistory(value) {
  keepHistory = value;
  return value;
}
export function setReuseUploads(value) {
  reuseUploads = value;
  return value;
}

// Records come from the native side a page at a time (history_list with its cursor): a page as
// the view scrolls near the end of what it holds, bigger pages when every record of the search
// is wanted at once (select all, then copy, export or delete).
export const HISTORY_PAGE = 200;
export const HISTORY_WHOLE_PAGE = 500;
export const HISTORY_LOAD_AHEAD = 60;
export const HISTORY_DELETE_CHUNK = 1000;
export const HISTORY_SEARCH_DELAY_MS = 250;
// The view builds rows only in and near its visible part, as the upload table does; every row
// is one line high.
export const HISTORY_ROW_OVERSCAN = 20;
export const HISTORY_COLUMNS = 6;

// Stored records are outside input: a record that does not have the documented shape is left out.
export const RECORD_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d{1,9})?Z$/;

export function parseRecord(value) {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const text = (v) => (typeof v === "string" ? v : null);
  const time = text(value.time);
  const filePath = text(value.filePath);
  if (!Number.isSafeInteger(value.id) || typeof value.success !== "boolean" || filePath === null) return null;
  if (time === null || !RECORD_TIME.test(time) || Number.isNaN(Date.parse(time))) return null;
  return {
    id: value.id,
    time,
    accountId: text(value.accountId),
    accountName: text(value.accountName),
    filePath,
    fileName: text(value.fileName) || fileNameOf(filePath),
    success: value.success,
    url: text(value.url),
    urlViewer: text(value.urlViewer),
    mediumUrl: text(value.mediumUrl),
    thumbUrl: text(value.thumbUrl),
    error: text(value.error),
  };
}

// {records, nextCursor} of a history_list answer; throws on anything else.
export function parseHistoryPage(answer) {
  if (!answer || typeof answer !== "object" || !Array.isArray(answer.records)) {
    throw new Error("malformed history page");
  }
  const cursor = answer.nextCursor;
  if (cursor !== null && cursor !== undefined && (typeof cursor !== "string" || cursor === "")) {
    throw new Error("malformed history cursor");
  }
  return { records: answer.records.map(parseRecord).filter((r) => r !== null), nextCursor: cursor || null };
}

// A record as a row of the upload table would hold it, so that its result takes the chosen
// format and size as the table's do. Made once per record.
export const recordTasks = new WeakMap();

export function recordTask(record) {
  let task = recordTasks.get(record);
  if (task === undefined) {
    task = { filePath: record.filePath, fileName: record.fileName, status: "wait" };
    applyUploadAnswer(task, record);
    recordTasks.set(record, task);
  }
  return task;
}

// ---------------------------------------------------------------------------
// The view's state: the query, the records loaded for it, the selection, the rows built
// ---------------------------------------------------------------------------

export function emptyHistoryQuery() {
  return { text: "", accountId: null, from: null, to: null, success: null };
}

export let historyView = freshHistoryView(emptyHistoryQuery(), 0);

// A row's height as measured once in the view (0: not yet); every query's rows share it, so a
// new page is built once, without a layout read to measure it again. A new language measures
// again (its script may have taller lines).
export let historyRowHeight = 0;

export function freshHistoryView(query, turn) {
  return {
    query,
    // Moves on with every new query; answers for an earlier one are dropped.
    turn,
    records: [],
    nextCursor: null,
    done: false,
    error: null,
    loading: null,
    // all: every record of the query is chosen except those in ids; else those in ids.
    selection: { all: false, ids: new Set() },
    anchor: -1,
    first: 0,
    last: 0,
  };
}

export function historyOpen() {
  return typeof document !== "undefined" && !$("historyModal").classList.contains("hidden");
}

// Loads the next page of the current query. Resolves once it is in (or failed: the view then
// shows the failure and asks for no further page).
export function loadHistoryPage(limit = HISTORY_PAGE) {
  const view = historyView;
  if (view.done) return Promise.resolve();
  if (view.loading) return view.loading;
  const args = Object.assign({ cursor: view.nextCursor, limit }, view.query);
  view.loading = hostInvoke("history_list", args)
    .then(parseHistoryPage)
    .then(
      (page) => {
        if (view !== historyView) return;
        for (const record of page.records) view.records.push(record);
        view.nextCursor = page.nextCursor;
        view.done = page.nextCursor === null;
      },
      (error) => {
        if (view !== historyView) return;
        view.done = true;
        view.error = errorText(error);
      }
    )
    .then(() => {
      if (view !== historyView) return;
      view.loading = null;
      if (historyOpen()) renderHistoryRows(true);
    });
  return view.loading;
}

// Starts the view afresh for `query`: nothing chosen, scrolled to the top, the first page asked for.
// The first page is asked for before the rows are drawn, so that the native side's answer comes
// while the view is laid out rather than after it.
export function setHistoryQuery(query) {
  historyView = freshHistoryView(query, historyView.turn + 1);
  const loading = loadHistoryPage();
  if (historyOpen()) {
    $("historyWrap").scrollTop = 0;
    renderHistoryRows(true);
  }
  return loading;
}

export function isChosen(record) {
  const selection = historyView.selection;
  return selection.all !== selection.ids.has(record.id);
}

export function anyChosen() {
  const view = historyView;
  if (!view.selection.all) return view.selection.ids.size > 0;
  return !view.done || view.records.length > view.selection.ids.size;
}

// The chosen records in view order; with every record chosen, the query's remaining pages are
// loaded first. Empty when the query changed meanwhile.
export async function chosenRecords() {
  const view = historyView;
  while (view.selection.all && !view.done && view === historyView) {
    await loadHistoryPage(HISTORY_WHOLE_PAGE);
  }
  return view === historyView ? view.records.filter(isChosen) : [];
}

// The source of the view's copy and export actions: the chosen successes.
export async function historyResults() {
  return (await chosenRecords()).map(recordTask).filter((task) => task.status === "ok");
}

// Click: the row is chosen or not; Shift+click: every row from the last one clicked to this one
// takes that row's new state.
export function chooseHistoryRow(index, range) {
  const view = historyView;
  const record = view.records[index];
  if (!record) return;
  const set = (r, chosen) => (chosen === view.selection.all ? view.selection.ids.delete(r.id) : view.selection.ids.add(r.id));
  if (range && view.anchor >= 0 && view.anchor < view.records.length) {
    const chosen = isChosen(view.records[view.anchor]);
    const lo = Math.min(view.anchor, index);
    const hi = Math.max(view.anchor, index);
    for (let i = lo; i <= hi; i++) set(view.records[i], chosen);
  } else {
    set(record, !isChosen(record));
  }
  view.anchor = index;
  renderHistoryRows(true);
}

export function chooseAllHistory(all) {
  historyView.selection = { all, ids: new Set() };
  historyView.anchor = -1;
  renderHistoryRows(true);
}

// ---------------------------------------------------------------------------
// Rows
// ---------------------------------------------------------------------------

// Local date and time in the page's language, with plain digits.
export const historyTimeFormats = new Map();

export function formatRecordTime(time) {
  const lang = currentLanguage();
  let format = historyTimeFormats.get(lang);
  if (format === undefined) {
    const options = { dateStyle: "short", timeStyle: "short", numberingSystem: "latn" };
    try {
      format = new Intl.DateTimeFormat(lang, options);
    } catch (_) {
      format = new Intl.DateTimeFormat("en", options);
    }
    historyTimeFormats.set(lang, format);
  }
  return format.format(new Date(time));
}

export function accountLabel(accountId, accountName) {
  if (accountId === BUILTIN_GUEST_ID) return t("guestAccountName");
  return accountName || accountId || "";
}

export function historyRowHtml(record, index) {
  const task = recordTask(record);
  const chosen = isChosen(record);
  const name = escapeHtml(record.fileName);
  const account = escapeHtml(accountLabel(record.accountId, record.accountName));
  const title = task.status === "ok" ? getFormattedOutput(task) || t("noWebAddress") : task.error;
  return (
    '<tr data-index="' + index + '" aria-rowindex="' + (index + 2) + '" aria-selected="' + chosen + '"' +
    (chosen ? ' class="chosen"' : "") + '><td class="col-check"><input type="checkbox" aria-label="' +
    name + '"' + (chosen ? " checked" : "") + '></td><td class="ltr-text" title="' + name + '">' + name +
    "</td><td>" + escapeHtml(formatRecordTime(record.time)) + '</td><td title="' + account + '">' + account +
    '</td><td class="col-status">' + statusBadgeHtml(task.status) + '</td><td class="col-detail ltr-text" title="' +
    escapeHtml(title) + '">' + detailHtml(task) + "</td></tr>"
  );
}

// A row standing in for `count` rows not built; its height is set once it is in the document (the
// page's style policy refuses style attributes in markup).
export function historySpacerHtml(count) {
  return count > 0 ? '<tr class="row-spacer" aria-hidden="true"><td colspan="' + HISTORY_COLUMNS + '" data-rows="' + count + '"></td></tr>' : "";
}

// Brings the built rows in line with the visible part of the view; `rebuild` builds them again
// even when the same ones are in view (a record came in, the selection or the format changed).
// Asks for the next page when the view comes near the end of what is loaded.
export function renderHistoryRows(rebuild = false) {
  const view = historyView;
  const wrap = $("historyWrap");
  const body = $("historyBody");
  const count = view.records.length;
  const height = historyRowHeight || rowHeightGuess();
  const { first: seenFirst, last: seenLast } = rowsInView(wrap, body.parentElement, count, height);
  if (rebuild || seenFirst < view.first || seenLast > view.last || (view.last < count && view.last - seenLast < 2)) {
    view.first = Math.max(0, seenFirst - HISTORY_ROW_OVERSCAN);
    view.last = Math.min(count, seenLast + HISTORY_ROW_OVERSCAN);
    let html = historySpacerHtml(view.first);
    for (let i = view.first; i < view.last; i++) html += historyRowHtml(view.records[i], i);
    html += historySpacerHtml(count - view.last);
    if (count === 0 && view.done) {
      const text = view.error === null ? t("historyEmpty") : view.error;
      html = '<tr><td class="history-empty" colspan="' + HISTORY_COLUMNS + '">' + escapeHtml(text) + "</td></tr>";
    }
    body.innerHTML = html;
    for (const cell of body.querySelectorAll("td[data-rows]")) cell.style.height = Number(cell.getAttribute("data-rows")) * height + "px";
    body.parentElement.setAttribute("aria-rowcount", String(count + 1));
    if (historyRowHeight === 0 && view.last > view.first) {
      const measured = measureRows(body.querySelectorAll("tr[data-index]"));
      if (measured > 0) {
        historyRowHeight = measured;
        if (Math.abs(historyRowHeight - height) > 0.5) return renderHistoryRows(true);
      }
    }
  }
  updateHistoryControls();
  if (!view.done && count - seenLast < HISTORY_LOAD_AHEAD) loadHistoryPage();
}

// The view's copy and export buttons: "historyCopyVerticalBtn" for the table's "copyVerticalBtn".
export function historyButtonId(id) {
  return "history" + id[0].toUpperCase() + id.slice(1);
}

export function updateHistoryControls() {
  const view = historyView;
  const all = $("historySelectAll");
  const some = anyChosen();
  all.checked = view.selection.all && view.selection.ids.size === 0;
  all.indeterminate = some && !all.checked;
  for (const id of ACTION_BUTTON_IDS) setDisabled(historyButtonId(id), !some);
  setDisabled("historyDeleteBtn", !some);
  $("historyOffNote").classList.toggle("hidden", keepHistory || view.records.length === 0);
}

// ---------------------------------------------------------------------------
// Filters, deleting, clearing
// ---------------------------------------------------------------------------

// A date field's value (YYYY-MM-DD) as the UTC time of the start or the end of that local day;
// null for an empty or malformed value.
export function dayBoundary(value, end) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(value));
  if (!m) return null;
  const day = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (day.getFullYear() !== Number(m[1]) || day.getMonth() !== Number(m[2]) - 1 || day.getDate() !== Number(m[3])) {
    return null;
  }
  if (end) day.setHours(23, 59, 59);
  return day.toISOString().replace(/\.\d{3}Z$/, "Z");
}

export function queryFromFilters() {
  const account = $("historyAccount").value;
  const success = $("historySuccess").value;
  return {
    text: $("historySearch").value.trim(),
    accountId: account === "" ? null : account,
    from: dayBoundary($("historyFrom").value, false),
    to: dayBoundary($("historyTo").value, true),
    success: success === "ok" ? true : success === "err" ? false : null,
  };
}

export let historySearchTimer = null;

export function onHistoryFilterChange(debounced) {
  if (historySearchTimer !== null) clearTimeout(historySearchTimer);
  historySearchTimer = null;
  const apply = () => {
    historySearchTimer = null;
    setHistoryQuery(queryFromFilters());
  };
  if (debounced) historySearchTimer = setTimeout(apply, HISTORY_SEARCH_DELAY_MS);
  else apply();
}

// [{accountId, accountName}] of a history_accounts answer, malformed entries left out.
export function parseHistoryAccounts(answer) {
  if (!Array.isArray(answer)) return [];
  return answer.filter((a) => a && typeof a === "object" && typeof a.accountId === "string" && a.accountId !== "")
    .map((a) => ({ accountId: a.accountId, accountName: typeof a.accountName === "string" ? a.accountName : null }));
}

// The accounts the filter offers, id -> name, as history_accounts last gave them; null when they
// are to be asked for again. Gathering them takes the native side a while with many records (and
// its history calls are answered in turn), so they are asked for when the view opens only after
// an upload recorded an account or a name not among them, or records were deleted.
export let historyAccountNames = null;

export function noteRecordedAccount(accountId, accountName) {
  if (historyAccountNames !== null && historyAccountNames.get(accountId) !== accountName) historyAccountNames = null;
}

export async function loadHistoryAccounts() {
  let accounts = [];
  try {
    accounts = parseHistoryAccounts(await hostInvoke("history_accounts", {}));
    historyAccountNames = new Map(accounts.map((a) => [a.accountId, a.accountName]));
  } catch (_) {
    // The filter offers all accounts only.
  }
  const select = $("historyAccount");
  const chosen = select.value;
  select.innerHTML =
    '<option value="" data-i18n="historyAllAccounts">' + escapeHtml(t("historyAllAccounts")) + "</option>" +
    accounts.map((a) => '<option value="' + escapeHtml(a.accountId) + '">' + escapeHtml(accountLabel(a.accountId, a.accountName)) + "</option>").join("");
  select.value = accounts.some((a) => a.accountId === chosen) ? chosen : "";
}

export async function deleteChosenHistory() {
  const ids = (await chosenRecords()).map((record) => record.id);
  if (ids.length === 0) return;
  try {
    for (let at = 0; at < ids.length; at += HISTORY_DELETE_CHUNK) {
      await hostInvoke("history_delete", { ids: ids.slice(at, at + HISTORY_DELETE_CHUNK) });
    }
  } catch (error) {
    showToast(errorText(error));
  }
  loadHistoryAccounts();
  setHistoryQuery(historyView.query);
}

export async function clearHistory() {
  hideModal("historyClearModal");
  try {
    await hostInvoke("history_clear", {});
  } catch (error) {
    showToast(errorText(error));
  }
  loadHistoryAccounts();
  setHistoryQuery(historyView.query);
}

// The view's Status column as wide as the upload table's in the current language.
export function fitHistoryToLanguage() {
  const fit = $("resultBody").parentElement.tHead.style.getPropertyValue("--col-status-fit");
  $("historyBody").parentElement.tHead.style.setProperty("--col-status-fit", fit);
}

// After a change of language: the notice that history is off and, when open, the view.
export function showHistoryInLanguage() {
  historyRowHeight = 0;
  showHistoryNotice();
  if (!historyOpen()) return;
  fitHistoryToLanguage();
  renderHistoryRows(true);
}

export function openHistory() {
  // The first page is asked for before anything else, and the last query's rows are dropped, so
  // that showing the view does not lay them out again.
  setHistoryQuery(queryFromFilters());
  $("historyBody").textContent = "";
  fitHistoryToLanguage();
  showModal("historyModal");
  $("keepHistoryToggle").checked = keepHistory;
  $("reuseUploadsToggle").checked = reuseUploads;
  $("historyWrap").scrollTop = 0;
  renderHistoryRows(true);
  if (historyAccountNames === null) loadHistoryAccounts();
  $("historySearch").focus();
}

export function onHistoryBodyClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target || target.closest("a[href]")) return;
  const row = target.closest("tr[data-index]");
  if (!row || !$("historyBody").contains(row)) return;
  const index = row.getAttribute("data-index");
  chooseHistoryRow(Number(index), event.shiftKey);
  // The rows are built again: a row's box chosen from the keyboard keeps the focus.
  if (target.matches("input[type=checkbox]")) {
    const box = $("historyBody").querySelector('tr[data-index="' + index + '"] input[type=checkbox]');
    if (box) box.focus();
  }
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

export function readHistorySettings() {
  setKeepHistory(storageGet(STORAGE_KEY_KEEP_HISTORY) !== "false");
  setReuseUploads(storageGet(STORAGE_KEY_REUSE_UPLOADS) !== "false");
}

export function onHistorySettingChange() {
  setKeepHistory($("keepHistoryToggle").checked);
  setReuseUploads($("reuseUploadsToggle").checked);
  storageSet(STORAGE_KEY_KEEP_HISTORY, String(keepHistory));
  storageSet(STORAGE_KEY_REUSE_UPLOADS, String(reuseUploads));
  updateHistoryControls();
}

// ---------------------------------------------------------------------------
// Start: the store's state, and the rows of the last window
// ---------------------------------------------------------------------------

// The table's rows as the native side keeps them for the next start: one call per change.
// The session_rows calls not answered yet: each is answered once its change is stored.
export const sessionRowsPending = new Set();

export function noteSessionRows(change) {
  const call = hostInvoke("session_rows", change).catch(() => {});
  sessionRowsPending.add(call);
  call.then(() => sessionRowsPending.delete(call));
}

// Settles once every change of the table made so far is stored.
export function sessionRowsStored() {
  return Promise.all(Array.from(sessionRowsPending));
}

// What the notice says, while it says something: `kind` "off" (the store could not be opened)
// or "notRecorded" (records cannot be written now), and the native side's reason (its first
// line). Null while it says nothing.
export let historyNotice = null;

// The notice's text in the current language: the page's own sentence, then the native reason.
export function showHistoryNotice() {
  if (historyNotice === null) return;
  const sentence = t(historyNotice.kind === "off" ? "historyUnavailable" : "historyNotRecorded");
  $("historyNoticeText").textContent = sentence + (historyNotice.reason ? " " + historyNotice.reason : "");
}

// The store's state as history_status tells it (at start, and again from each historyStatus
// event, the moment it changes): off, or not recording, is said in the notice with the native
// side's reason; once records go in again, a notice that they did not goes away. Uploads go on
// either way.
export function applyHistoryStatus(status) {
  if (!status || typeof status !== "object") return;
  const kind = status.enabled === false ? "off" : status.recording === false ? "notRecorded" : null;
  if (kind === null) {
    if (historyNotice !== null && historyNotice.kind === "notRecorded") hideHistoryNotice();
    return;
  }
  const reason = typeof status.error === "string" ? status.error.split("\n")[0].slice(0, 300) : "";
  if (historyNotice !== null && historyNotice.kind === kind && historyNotice.reason === reason) return;
  historyNotice = { kind, reason };
  showHistoryNotice();
  $("historyNotice").classList.remove("hidden");
}

export function hideHistoryNotice() {
  historyNotice = null;
  $("historyNotice").classList.add("hidden");
}

export async function checkHistoryStatus() {
  let status;
  try {
    status = await hostInvoke("history_status", {});
  } catch (_) {
    // Only the store's own state is told; a failed call says nothing of it.
    return;
  }
  applyHistoryStatus(status);
}

// At start: the store's state now, and each change of it as it happens.
export function watchHistoryStatus() {
  const h = host();
  if (h && typeof h.onHistoryEvent === "function") h.onHistoryEvent(onHistoryEvent);
  return checkHistoryStatus();
}

export function onHistoryEvent(event) {
  if (event && typeof event === "object" && event.type === "historyStatus") applyHistoryStatus(event);
}

// [{filePath, record}] of a session_previous answer (record null for a row that had not
// finished); null when there is nothing to offer.
export function parseSessionRows(answer) {
  if (!answer || typeof answer !== "object" || !Array.isArray(answer.rows)) return null;
  const rows = [];
  for (const row of answer.rows) {
    if (!row || typeof row !== "object" || typeof row.filePath !== "string" || row.filePath === "") continue;
    rows.push({ filePath: row.filePath, record: parseRecord(row.record) });
  }
  return rows;
}

// The rows back in the table, in their order: finished ones with their recorded result, the others
// waiting (Resume uploads them). Paths the table holds already are not added again.
export function restoreRows(rows) {
  return inAddingTurn(() => {
    const known = currentListing().paths;
    const added = rows.filter((row) => !known.has(row.filePath)).map((row) => {
      // A row added by address was kept under its address; a file's path is never one.
      const task = isImageAddress(row.filePath) ? newAddressTask(row.filePath) : newTask(row.filePath);
      if (row.record) applyUploadAnswer(task, row.record);
      return task;
    });
    appendTasks(added);
    if (added.length > 0) noteSessionRows({ add: added.map(taskSource) });
    return added;
  });
}

export let previousRows = null;

export async function offerRestore() {
  let answer = null;
  try {
    answer = await hostInvoke("session_previous", {});
  } catch (_) {
    return;
  }
  const rows = parseSessionRows(answer);
  if (rows === null) return;
  if (rows.length === 0) {
    noteSessionForget();
    return;
  }
  previousRows = rows;
  $("restoreBar").classList.remove("hidden");
}

export function noteSessionForget() {
  hostInvoke("session_forget", {}).catch(() => {});
}

export async function answerRestore(accept) {
  const rows = previousRows;
  previousRows = null;
  $("restoreBar").classList.add("hidden");
  if (rows === null) return;
  noteSessionForget();
  if (accept) await restoreRows(rows);
}

export function bindHistory() {
  readHistorySettings();
  $("historyBtn").addEventListener("click", openHistory);
  $("closeHistoryModalBtn").addEventListener("click", () => hideModal("historyModal"));
  $("historyModal").addEventListener("click", (event) => {
    if (event.target === event.currentTarget) hideModal("historyModal");
  });
  $("historySearch").addEventListener("input", () => onHistoryFilterChange(true));
  for (const id of ["historyAccount", "historySuccess", "historyFrom", "historyTo"]) {
    $(id).addEventListener("change", () => onHistoryFilterChange(false));
  }
  $("historyWrap").addEventListener("scroll", () => renderHistoryRows(), { passive: true });
  $("historyBody").addEventListener("click", onHistoryBodyClick);
  $("historySelectAll").addEventListener("change", (event) => chooseAllHistory(event.target.checked));
  bindActionButtons(historyButtonId, historyResults);
  $("historyDeleteBtn").addEventListener("click", deleteChosenHistory);
  $("historyClearBtn").addEventListener("click", () => showModal("historyClearModal"));
  $("historyOffClearBtn").addEventListener("click", () => showModal("historyClearModal"));
  $("confirmHistoryClearBtn").addEventListener("click", clearHistory);
  $("cancelHistoryClearBtn").addEventListener("click", () => hideModal("historyClearModal"));
  $("historyClearModal").addEventListener("click", (event) => {
    if (event.target === event.currentTarget) hideModal("historyClearModal");
  });
  $("keepHistoryToggle").addEventListener("change", onHistorySettingChange);
  $("reuseUploadsToggle").addEventListener("change", onHistorySettingChange);
  $("restoreAcceptBtn").addEventListener("click", () => answerRestore(true));
  $("restoreDismissBtn").addEventListener("click", () => answerRestore(false));
  $("historyNoticeClose").addEventListener("click", hideHistoryNotice);
  watchHistoryStatus();
  offerRestore();
}
