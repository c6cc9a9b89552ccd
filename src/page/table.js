import { measureRows, rowHeightGuess, rowsInView } from "./row_window.js";
import {
  $, BUILTIN_GUEST_ID, STORAGE_KEY_SHOW_THUMB, isTabKey, onActivationKey, openExternal,
  storageSet,
} from "./base.js";
import { allAccounts } from "./accounts.js";
import { escapeHtml, getFormattedOutput, isWebUrl, outputFormat } from "./formats.js";
import { currentLanguage, getLangMeta, t } from "./i18n.js";
import {
  failureSummaryText, failureTitle, showFailureSummary, taskFailureSentence,
} from "./failures.js";
import {
  batchesRunning, batchesUnderWay, currentListing, isPausedByStop, onStoreChange, tasks, transfer,
  transferEstimate,
} from "./store.js";
import { copySingleTask, copyTaskError } from "./actions.js";

// ---------------------------------------------------------------------------
// Upload table
// ---------------------------------------------------------------------------

// Whether the table shows thumbnails; read by others through thumbnailsShown(), changed only
// through setShowThumbnails.
export let showThumbnails = false;
export function thumbnailsShown() {
  return showThumbnails;
}
export function setShowThumbnails(value) {
  showThumbnails = value;
  return value;
}

export const EAGER_THUMB_BUDGET = 10;
export const LAZY_THUMB_MARGIN = "220px 0px 220px 0px";
export const LAZY_THUMB_THRESHOLD = 0.01;
export const PREVIEW_SIZE = 192;
export const PREVIEW_GAP = 8;
export const PREVIEW_MARGIN = 10;
export const PREVIEW_HIDE_DELAY_MS = 150;

export const ACTION_BUTTON_IDS = Object.freeze([
  "copyVerticalBtn",
  "copyHorizontalBtn",
  "copyCustomBtn",
  "exportTxtBtn",
  "exportVerticalXlsxBtn",
  "exportHorizontalXlsxBtn",
]);

export const STATUS_BADGES = Object.freeze({
  wait: { cls: "badge-wait", key: "statusWait" },
  uploading: { cls: "badge-ing", key: "statusUploading" },
  ok: { cls: "badge-ok", key: "statusOk" },
  err: { cls: "badge-err", key: "statusErr" },
  // A waiting row that a Stop interrupted or kept from starting, until it is sent again.
  paused: { cls: "badge-wait", key: "statusPaused" },
  // An uploading row whose request has gone out whole: the service is working on its answer.
  awaiting: { cls: "badge-ing", key: "statusAwaiting" },
});

export let eagerThumbCount = 0;
export let thumbObserver = null;
export let previewHideTimer = null;
export let previewTarget = "";

export function statusBadgeHtml(status) {
  const badge = STATUS_BADGES[status] || STATUS_BADGES.wait;
  return '<span class="badge ' + badge.cls + '">' + escapeHtml(t(badge.key)) + "</span>";
}

// Numbers and amounts in the current language's way of writing them, with plain digits (as the
// counts of the summary have) and no grouping. One formatter per unit and language, made once.
export const numberFormats = new Map();

// The current language's Intl.NumberFormat for `options` (English where the language has none),
// made once for each language and `key`, which names the options.
export function numberFormatFor(key, options) {
  const lang = currentLanguage();
  const full = lang + " " + key;
  let format = numberFormats.get(full);
  if (format === undefined) {
    try {
      format = new Intl.NumberFormat(lang, options);
    } catch (_) {
      format = new Intl.NumberFormat("en", options);
    }
    numberFormats.set(full, format);
  }
  return format;
}

export function formatNumber(value, style, unit, fractionDigits) {
  const options = { style, useGrouping: false, maximumFractionDigits: fractionDigits, numberingSystem: "latn" };
  if (unit) Object.assign(options, { unit, unitDisplay: "short" });
  return numberFormatFor(style + " " + unit + " " + fractionDigits, options).format(value);
}

export const BYTE_UNITS = Object.freeze([
  [1e9, "gigabyte"],
  [1e6, "megabyte"],
  [1e3, "kilobyte"],
]);

export function formatBytes(bytes) {
  for (const [size, unit] of BYTE_UNITS) {
    if (bytes >= size) return formatNumber(bytes / size, "unit", unit, bytes >= 100 * size ? 0 : 1);
  }
  return formatNumber(bytes, "unit", "byte", 0);
}

// A time left, rounded up: seconds under a minute and a half, minutes under an hour and a half,
// then hours.
export function formatDuration(ms) {
  const seconds = Math.max(1, Math.ceil(ms / 1000));
  if (seconds < 90) return formatNumber(seconds, "unit", "second", 0);
  if (seconds < 5400) return formatNumber(Math.ceil(seconds / 60), "unit", "minute", 0);
  return formatNumber(Math.ceil(seconds / 360) / 10, "unit", "hour", 1);
}

// The status cell of a task: its badge, or while its file goes out a thin bar and the share
// sent. Once the whole request has gone (the service is answering) the badge shows again.
export function statusCellHtml(task) {
  if (task.status === "ok" && task.reused) return reusedBadgeHtml();
  if (task.status === "wait" && task.paused) return statusBadgeHtml("paused");
  if (task.status === "uploading" && task.total > 0 && task.sent >= task.total && !task.retry) {
    return statusBadgeHtml("awaiting");
  }
  if (task.status !== "uploading" || !(task.total > 0) || task.sent >= task.total) {
    return statusBadgeHtml(task.status);
  }
  const percent = Math.floor((task.sent * 100) / task.total);
  const label = escapeHtml(t("statusUploading"));
  return (
    '<span class="badge badge-ing badge-progress" title="' + label + '"><progress max="100" value="' + percent +
    '" aria-label="' + label + '"></progress><span class="progress-share">' +
    escapeHtml(formatNumber(percent / 100, "percent", "", 0)) + "</span></span>"
  );
}

// The success badge of a row whose image the service had already: nothing was sent, the earlier
// upload's addresses are used. A small mark after the badge's text, named for assistive technology.
export const REUSED_MARK = "\u21bb";

export function reusedBadgeHtml() {
  const label = escapeHtml(t("reusedMark"));
  return (
    '<span class="badge badge-ok">' + escapeHtml(t("statusOk")) + ' <span class="reused-mark" role="img" title="' +
    label + '" aria-label="' + label + '">' + REUSED_MARK + "</span></span>"
  );
}

// How long until an upload's next try, in whole seconds.
export function retrySecondsLeft(retry, now = Date.now()) {
  return Math.max(0, Math.ceil((retry.at - now) / 1000));
}

export function copyButtonHtml(taskId) {
  return (
    '<button type="button" class="btn btn-secondary" data-copy="' + escapeHtml(taskId) + '">' +
    escapeHtml(t("copy")) + "</button>"
  );
}

export function removeButtonHtml(taskId) {
  const label = escapeHtml(t("removeRow"));
  return (
    '<button type="button" class="btn btn-ghost btn-remove" data-remove="' + escapeHtml(taskId) + '" title="' +
    label + '" aria-label="' + label + '">&#x2715;</button>'
  );
}

// A failed row's Copy: it copies the row's error.
export function copyErrorButtonHtml(taskId) {
  return (
    '<button type="button" class="btn btn-secondary" data-copy-error="' + escapeHtml(taskId) + '" title="' +
    escapeHtml(t("copyError")) + '">' + escapeHtml(t("copy")) + "</button>"
  );
}

// A failed row's own retry, through the account the row was sent with.
export const RETRY_MARK = "\u21bb";

export function retryButtonHtml(taskId) {
  const label = escapeHtml(t("retry"));
  return (
    '<button type="button" class="btn btn-ghost btn-remove" data-retry="' + escapeHtml(taskId) + '" title="' +
    label + '" aria-label="' + label + '">' + RETRY_MARK + "</button>"
  );
}

// Every row's Action cell: the Copy button of an uploaded file, or of a failed row's error with
// its own retry, and the button that removes the row.
export function actionCellHtml(task) {
  let own = "";
  if (task.status === "ok") own = copyButtonHtml(task.id);
  else if (task.status === "err") own = copyErrorButtonHtml(task.id) + retryButtonHtml(task.id);
  return '<span class="row-actions">' + own + removeButtonHtml(task.id) + "</span>";
}

// The Status, Thumbnail and Action columns are as wide as style.css makes them, or wider where
// the current language needs it: each column gets the width of the widest text it can show
// (its header, every status badge, the Copy button) as a custom property on the table's header,
// and the style sheet takes the larger of that and the column's own width. Nothing here touches
// the rows: the texts are measured on canvases of a document of their own (a canvas of the page
// would first bring the style of the whole page, every row, up to date), in the fonts and with
// the paddings and borders the page gives them, which are the same in every language and are
// read from the page once.
export const FITTED_COLUMNS = Object.freeze([
  {
    property: "--col-status-fit",
    header: "th.col-status",
    box: "badge",
    texts: () => Object.values(STATUS_BADGES).map((badge) => t(badge.key)).concat(t("statusOk") + " " + REUSED_MARK),
  },
  { property: "--col-thumb-fit", header: "th.col-thumb-cell", box: null, texts: () => [] },
  // The Copy button, and beside it (in a failed row) the retry and remove buttons, the same in
  // every language.
  { property: "--col-action-fit", header: "th.col-action", box: "button", texts: () => [t("copy")], beside: "remove" },
]);

export let fitBoxes = null;

// A canvas measuring in an element's font, and the room the element's box takes around its text.
export function textBoxOf(el, measuringDocument) {
  const s = getComputedStyle(el);
  const px = (value) => parseFloat(value) || 0;
  const canvas = measuringDocument.createElement("canvas").getContext("2d");
  canvas.font = [s.fontStyle, s.fontWeight, s.fontSize, s.fontFamily].join(" ");
  return {
    canvas,
    around: px(s.paddingLeft) + px(s.paddingRight) + px(s.borderLeftWidth) + px(s.borderRightWidth),
  };
}

export function readFitBoxes(table) {
  const measuringDocument = document.implementation.createHTMLDocument("");
  const probe = document.createElement("div");
  probe.className = "col-measure";
  probe.setAttribute("aria-hidden", "true");
  probe.innerHTML = statusBadgeHtml("wait") + copyButtonHtml("") + actionCellHtml({ status: "err", id: "" });
  document.body.appendChild(probe);
  const actions = probe.children[2];
  const boxes = {
    badge: textBoxOf(probe.children[0], measuringDocument),
    button: textBoxOf(probe.children[1], measuringDocument),
    // A failed row's buttons after its Copy, with the gaps before them.
    remove: actions.getBoundingClientRect().width - actions.firstElementChild.getBoundingClientRect().width,
    // Header and body cells of a column have the same padding.
    headers: FITTED_COLUMNS.map((column) => textBoxOf(table.querySelector(column.header), measuringDocument)),
  };
  probe.remove();
  return boxes;
}

export function fitColumnsToLanguage() {
  const table = $("resultBody").parentElement;
  if (fitBoxes === null) fitBoxes = readFitBoxes(table);
  const measure = (box, text) => box.canvas.measureText(text).width + box.around;
  FITTED_COLUMNS.forEach((column, i) => {
    const header = fitBoxes.headers[i];
    const beside = column.beside ? fitBoxes[column.beside] : 0;
    const cells = column.box ? column.texts().map((text) => measure(fitBoxes[column.box], text) + beside + header.around) : [];
    const widest = Math.max(measure(header, table.querySelector(column.header).textContent), ...cells);
    table.tHead.style.setProperty(column.property, Math.ceil(widest) + "px");
  });
}

export function thumbCellHtml(task) {
  if (task.status !== "ok") return '<div class="thumb-box thumb-empty"></div>';
  const image = isWebUrl(task.thumbUrl)
    ? '<img data-src="' + escapeHtml(task.thumbUrl) + '" alt="' + escapeHtml(task.fileName) + '" loading="lazy">'
    : "";
  return (
    '<div class="thumb-box" role="button" tabindex="0" aria-label="' + escapeHtml(task.fileName) + '" title="' +
    escapeHtml(t("thumbOpenTitle")) + '" data-viewer="' +
    escapeHtml(task.urlViewer) + '" data-thumb="' + escapeHtml(task.thumbUrl) + '">' + image + "</div>"
  );
}

export function detailHtml(task) {
  if (task.status === "uploading" && task.retry) {
    const text = t("statusRetrying", {
      seconds: retrySecondsLeft(task.retry),
      attempt: task.retry.attempt,
      max: task.retry.attempts,
    });
    return '<span class="detail-retry" dir="' + (getLangMeta(currentLanguage()).rtl ? "rtl" : "ltr") + '">' + escapeHtml(text) + "</span>";
  }
  if (task.status !== "ok") {
    // The failure in the current language's words; the technical text is the cell's tooltip.
    if (task.status !== "err" && !task.error) return "";
    const dir = getLangMeta(currentLanguage()).rtl ? "rtl" : "ltr";
    return '<span class="detail-error" dir="' + dir + '">' + escapeHtml(taskFailureSentence(task)) + "</span>";
  }
  const output = getFormattedOutput(task);
  // An answer without an http or https address for this format and size: nothing to paste.
  if (output === "") {
    return '<span class="detail-note" dir="' + (getLangMeta(currentLanguage()).rtl ? "rtl" : "ltr") + '">' + escapeHtml(t("noWebAddress")) + "</span>";
  }
  const format = outputFormat();
  if ((format === "viewer" || format === "direct") && isWebUrl(output)) {
    return '<a href="' + escapeHtml(output) + '" target="_blank" rel="noopener noreferrer">' + escapeHtml(output) + "</a>";
  }
  return '<span class="detail-code">' + escapeHtml(output) + "</span>";
}

// Sets a cell's markup unless it already holds it: most changes of a task touch one or two of
// its cells, and the others keep their elements (and a thumbnail its loaded image).
export function setCellHtml(row, index, html) {
  const held = row.cellHtml || (row.cellHtml = []);
  if (held[index] === html) return false;
  held[index] = html;
  row.cells[index].innerHTML = html;
  return true;
}

// The account a row was last sent through, by its name as it is now; a row whose account has
// been deleted since says so. Empty for a row never sent.
export function accountCellHtml(task) {
  const sent = task.account;
  if (!sent) return "";
  if (sent.id === BUILTIN_GUEST_ID) return escapeHtml(t("guestAccountName"));
  const account = allAccounts().find((s) => s.id === sent.id);
  if (account) return escapeHtml(account.name);
  return '<span class="account-gone">' + escapeHtml(t("accountGone", { name: sent.name })) + "</span>";
}

// The Account column shows only once the list's rows have gone through more than one account.
export function accountColumnShown() {
  return currentListing().accounts.size > 1;
}

export function fillTaskRowCells(row, task) {
  const cells = row.cells;
  setCellHtml(row, 2, statusCellHtml(task));
  const thumbCell = cells[3];
  thumbCell.classList.toggle("hidden", !showThumbnails);
  const thumbBuilt = setCellHtml(row, 3, showThumbnails ? thumbCellHtml(task) : "");
  const detail = cells[4];
  setCellHtml(row, 4, detailHtml(task));
  const retrying = task.status === "uploading" && task.retry;
  const title = task.status === "ok" ? getFormattedOutput(task) || t("noWebAddress") : retrying ? task.retry.reason || null : failureTitle(task);
  if (title === null) detail.removeAttribute("title");
  else if (detail.title !== title) detail.title = title;
  setCellHtml(row, 5, actionCellHtml(task));
  const shown = accountColumnShown();
  cells[6].classList.toggle("hidden", !shown);
  setCellHtml(row, 6, shown ? accountCellHtml(task) : "");
  if (showThumbnails && thumbBuilt) {
    const img = thumbCell.querySelector("img[data-src]");
    if (img) {
      img.addEventListener("error", onThumbError);
      observeThumbImg(img);
    }
  }
}

export function createTaskRow(task, index) {
  const row = document.createElement("tr");
  row.id = "row-" + task.id;
  row.setAttribute("aria-rowindex", String(index + 2));
  const name = escapeHtml(task.fileName);
  row.innerHTML =
    "<td>" + (task.number || index + 1) + '</td><td class="ltr-text" title="' + name + '">' + name +
    '</td><td class="col-status"></td><td class="col-thumb col-thumb-cell"></td>' +
    '<td class="col-detail ltr-text"></td><td class="col-action"></td><td class="col-account-cell"></td>';
  fillTaskRowCells(row, task);
  return row;
}

// Which rows the table shows: every task ("all"), or only the failed ("err") or the uploaded
// ("ok") ones. A filtered view is a list of its own, made afresh once the task list has been
// replaced, added to or cut, or a task has entered or left the view (its rows are then drawn
// again at the next frame).
export let rowFilter = "all";
export let filtered = { stale: true, list: [], position: new Map() };
export let filterRedrawPending = false;

export function shownTasks() {
  if (rowFilter === "all") return tasks;
  if (filtered.stale) {
    const list = tasks.filter((task) => task.status === rowFilter);
    filtered = { stale: false, list, position: new Map(list.map((task, i) => [task, i])) };
  }
  return filtered.list;
}

// Where `task`, just taken out at `at` of the list, was in the rows shown (undefined when a
// filter hid it): the tasks before it are those they were.
export function shownPositionBefore(task, at) {
  if (rowFilter === "all") return at;
  if (task.status !== rowFilter) return undefined;
  if (!filtered.stale) return filtered.position.get(task);
  let position = 0;
  for (let i = 0; i < at; i++) if (tasks[i].status === rowFilter) position++;
  return position;
}

export function shownPosition(task) {
  if (rowFilter === "all") return currentListing().position.get(task);
  shownTasks();
  return filtered.position.get(task);
}

export function filterChanged() {
  filtered.stale = true;
  if (rowFilter === "all" || filterRedrawPending) return;
  filterRedrawPending = true;
  requestAnimationFrame(() => {
    filterRedrawPending = false;
    refreshRowsInView();
  });
}

export function setRowFilter(value) {
  rowFilter = value === "err" || value === "ok" ? value : "all";
  filtered.stale = true;
  $("tableWrap").scrollTop = 0;
  renderTasksFull();
}

// The task's row when it is built, else null.
export function rowOf(task) {
  if (rowWindow.list !== shownTasks()) return null;
  const at = shownPosition(task);
  return at >= rowWindow.first && at < rowWindow.last ? rowWindow.rows[at - rowWindow.first] : null;
}

export function updateTaskRow(task) {
  const row = rowOf(task);
  if (row) fillTaskRowCells(row, task);
}

// A task's progress changed: only its status cell, and only when its row is built.
export function updateTaskProgress(task) {
  const row = rowOf(task);
  if (row) setCellHtml(row, 2, statusCellHtml(task));
}

// The store's changes as the table shows them: rows drawn again, the filtered view made afresh,
// the summary rewritten.
export function onTasksChange(change) {
  if (change.type === "tasks") {
    if (change.change === "added") {
      if (change.added.length > 0) filterChanged();
      showRowsInView();
      updateStats();
    } else if (change.change === "removed") {
      rowRemoved(change.task, change.at);
    } else {
      filtered.stale = true;
      if (!change.outside) renderTasksFull();
    }
  } else if (change.type === "status") {
    if (change.from === rowFilter || change.to === rowFilter) filterChanged();
  } else if (change.type === "task") {
    if (change.part === "progress") updateTaskProgress(change.task);
    else updateTaskRow(change.task);
    if (change.part === "progress" || change.part === "state" || change.part === "answer") scheduleSummary();
    if (change.part === "answer" && change.task.status === "err") announceRowFailure(change.task);
  } else if (change.type === "account") {
    if (change.accounts === 2) refreshRowsInView();
  } else if (change.type === "batches") {
    if (change.change === "ended") updateTransferText();
    updateStats();
  } else if (change.type === "paused") {
    if (change.paused) {
      refreshRowsInView();
      updateTransferText();
    }
  }
}
onStoreChange(onTasksChange);

// A row has been taken out at `at` of the list: the rows in view are built afresh (those after
// it have moved up by one), and focus goes to the remove button of the row that takes its place.
export function rowRemoved(task, at) {
  const shownAt = shownPositionBefore(task, at);
  filtered.stale = true;
  hideThumbPopover();
  rowWindow.rows.forEach(dropRow);
  rowWindow = { list: null, first: 0, last: 0, rows: [], rowHeight: 0 };
  showRowsInView($("tableWrap").scrollTop, true);
  updateStats();
  const shown = shownTasks();
  const next = shownAt === undefined ? null : shown[Math.min(shownAt, shown.length - 1)];
  const row = next ? rowOf(next) : null;
  const button = row ? row.querySelector("[data-remove]") : null;
  if (button) button.focus();
}

// Rows in view. The table builds rows only for the tasks in and near its visible part,
// tasks[first, last); a spacer row above them and one below stand in for the others, as high as
// the rows they replace (a row is one line of text, or one thumbnail box, high: all rows are
// equally high). A redraw, and the layout after one row changes, so cost as much with a hundred
// thousand rows as with a hundred (laying out a row costs about a millisecond), and a list of up
// to ROWS_BUILT_WHOLE is built whole. The table tells assistive technology its full size
// (aria-rowcount, and each row's aria-rowindex).
export const ROWS_BUILT_WHOLE = 100;
export const ROW_OVERSCAN = 20;
export const ROW_SLACK = 8;

// The rows built: rows[i] is the row of tasks[first + i], for the list `list`.
export let rowWindow = { list: null, first: 0, last: 0, rows: [], rowHeight: 0 };
export let rowSpacers = null;

export function spacerRows() {
  if (rowSpacers === null) {
    const make = () => {
      const row = document.createElement("tr");
      row.className = "row-spacer";
      row.setAttribute("aria-hidden", "true");
      // One cell, in the first column: a cell spanning the columns would count the thumbnail
      // column while it is hidden, and the table would gain an empty column beside the links.
      row.innerHTML = "<td></td>";
      return row;
    };
    rowSpacers = { top: make(), bottom: make() };
  }
  return rowSpacers;
}

export function placeSpacer(spacer, height, atStart) {
  const body = $("resultBody");
  if (height <= 0) {
    spacer.remove();
    return;
  }
  spacer.firstChild.style.height = height + "px";
  if (atStart && body.firstChild !== spacer) body.insertBefore(spacer, body.firstChild);
  if (!atStart && body.lastChild !== spacer) body.appendChild(spacer);
}

export function placeSpacers() {
  const height = rowWindow.rowHeight || rowHeightGuess();
  const spacers = spacerRows();
  placeSpacer(spacers.top, rowWindow.first * height, true);
  const shown = shownTasks();
  placeSpacer(spacers.bottom, (shown.length - rowWindow.last) * height, false);
  const table = $("resultBody").parentElement;
  const count = String(shown.length + 1);
  if (table.getAttribute("aria-rowcount") !== count) table.setAttribute("aria-rowcount", count);
}

export function buildRowRange(first, last) {
  const fragment = document.createDocumentFragment();
  const rows = [];
  const shown = shownTasks();
  for (let i = first; i < last; i++) rows.push(fragment.appendChild(createTaskRow(shown[i], i)));
  return { fragment, rows };
}

export function dropRow(row) {
  if (thumbObserver) row.querySelectorAll("img[data-src]").forEach((img) => thumbObserver.unobserve(img));
  row.remove();
}

// Builds the rows of tasks[first, last), keeping those already built.
export function buildRows(first, last) {
  const body = $("resultBody");
  const old = rowWindow;
  const shown = shownTasks();
  const same = old.list === shown;
  const keepFrom = Math.max(first, old.first);
  const keepTo = Math.min(last, old.last);
  let rows;
  if (same && keepFrom < keepTo) {
    old.rows.slice(0, keepFrom - old.first).forEach(dropRow);
    old.rows.slice(keepTo - old.first).forEach(dropRow);
    const kept = old.rows.slice(keepFrom - old.first, keepTo - old.first);
    const before = buildRowRange(first, keepFrom);
    const after = buildRowRange(keepTo, last);
    body.insertBefore(before.fragment, kept[0]);
    body.insertBefore(after.fragment, kept[kept.length - 1].nextSibling);
    rows = before.rows.concat(kept, after.rows);
  } else {
    old.rows.forEach(dropRow);
    const built = buildRowRange(first, last);
    const top = spacerRows().top;
    body.insertBefore(built.fragment, body.firstChild === top ? top.nextSibling : body.firstChild);
    rows = built.rows;
  }
  rowWindow = { list: shown, first, last, rows, rowHeight: same ? old.rowHeight : 0 };
}

// Brings the built rows in line with the visible part of the table (scrolled to `scrollTop`).
export function showRowsInView(scrollTop = $("tableWrap").scrollTop, rebuild = false) {
  const shown = shownTasks();
  const count = shown.length;
  const height = rowWindow.rowHeight || rowHeightGuess();
  const { first, last } = rowsInView($("tableWrap"), $("resultBody").parentElement, count, height, scrollTop);
  const built = rowWindow;
  const stale = rebuild || built.list !== shown;
  const covered =
    !stale &&
    first >= (built.first === 0 ? 0 : built.first + ROW_SLACK) &&
    last <= (built.last === count ? count : built.last - ROW_SLACK);
  if (count <= ROWS_BUILT_WHOLE) {
    if (stale || built.first !== 0 || built.last !== count) buildRows(0, count);
  } else if (!covered) {
    if (!stale && first >= built.first && last <= built.last) {
      // Scrolled near the edge of the built rows: only the rows beyond it are built.
      buildRows(Math.max(0, first - ROW_OVERSCAN), Math.min(count, last + ROW_OVERSCAN));
    } else {
      // A view of rows not built yet: those in view now, the rows around them once it is drawn
      // (each row takes about a millisecond to build, style and lay out).
      buildRows(first, last);
      buildOverscanSoon();
    }
  }
  if (rowWindow.rowHeight === 0 && rowWindow.last > rowWindow.first) {
    const measured = measureRows(rowWindow.rows);
    if (measured > 0) {
      rowWindow.rowHeight = measured;
      keepRowsInView(measured);
      // Rows measured higher or lower than guessed: the rows in view may be others.
      if (Math.abs(measured - height) > 0.5) {
        showRowsInView(scrollTop);
        return;
      }
    }
  }
  placeSpacers();
}

// Once rows exist the table keeps this many in view, whatever the window's height: the style
// sheet gives the table frame at least the room `--rows-room`, the header's height and as many
// rows of the height measured (it differs between scripts), and the controls above give way.
export const ROWS_KEPT_IN_VIEW = 6;

export function keepRowsInView(rowHeight) {
  const frame = $("tableWrap").parentElement;
  const head = $("resultBody").parentElement.tHead.getBoundingClientRect().height;
  const room = Math.ceil(head + ROWS_KEPT_IN_VIEW * rowHeight + 2) + "px";
  if (frame.style.getPropertyValue("--rows-room") !== room) frame.style.setProperty("--rows-room", room);
}

export let overscanPending = false;

export function buildOverscanSoon() {
  if (overscanPending) return;
  overscanPending = true;
  requestAnimationFrame(() =>
    setTimeout(() => {
      overscanPending = false;
      showRowsInView();
    }, 0),
  );
}

export function onTableScroll() {
  showRowsInView();
}

// Tab and Shift+Tab walk every row's controls, also those of rows not built yet: from the last
// control of the built rows, focus goes on to the next row (every row has its remove button).
export const ROW_CONTROLS = "a[href], button, .thumb-box[tabindex]";

export function onResultKeydown(event) {
  if (!isTabKey(event) || event.altKey || event.ctrlKey || event.metaKey) return;
  const body = $("resultBody");
  const controls = Array.from(body.querySelectorAll(ROW_CONTROLS));
  const at = controls.indexOf(document.activeElement);
  const step = event.shiftKey ? -1 : 1;
  if (at < 0 || controls[at + step]) return;
  const next = step > 0 ? rowWindow.last : rowWindow.first - 1;
  const shown = shownTasks();
  if (next < 0 || next >= shown.length) return;
  event.preventDefault();
  const wrap = $("tableWrap");
  const height = rowWindow.rowHeight || rowHeightGuess();
  const head = $("resultBody").parentElement.tHead.offsetHeight;
  wrap.scrollTop = Math.max(0, head + next * height - (wrap.clientHeight - height) / 2);
  showRowsInView(wrap.scrollTop);
  const row = rowOf(shown[next]);
  const inRow = row ? Array.from(row.querySelectorAll(ROW_CONTROLS)) : [];
  if (inRow.length > 0) inRow[step > 0 ? 0 : inRow.length - 1].focus();
}

// Fills the built rows afresh in the current format, size, language and thumbnail setting,
// keeping them and the spacers: such a change costs the rows in view, never a new table.
export function refreshRowsInView() {
  const shown = shownTasks();
  if (rowWindow.list !== shown) {
    renderTasksFull();
    return;
  }
  hideThumbPopover();
  $("colAccountHeader").classList.toggle("hidden", !accountColumnShown());
  rowWindow.rows.forEach((row, i) => fillTaskRowCells(row, shown[rowWindow.first + i]));
  // Texts of another length may make the rows higher or lower.
  rowWindow.rowHeight = 0;
  showRowsInView();
  updateStats();
}

export function renderTasksFull() {
  if (thumbObserver) thumbObserver.disconnect();
  eagerThumbCount = 0;
  $("colThumbHeader").classList.toggle("hidden", !showThumbnails);
  $("colAccountHeader").classList.toggle("hidden", !accountColumnShown());
  hideThumbPopover();
  const wrap = $("tableWrap");
  const scrollTop = wrap.scrollTop;
  $("resultBody").textContent = "";
  rowWindow = { list: null, first: 0, last: 0, rows: [], rowHeight: 0 };
  showRowsInView(scrollTop, true);
  if (wrap.scrollTop !== scrollTop) wrap.scrollTop = scrollTop;
  updateStats();
}

// A failed upload is told to screen readers as it happens (a row out of view would not be
// heard): the log keeps the last few failures.
export const ANNOUNCED_FAILURES = 3;

export function announceRowFailure(task) {
  const log = $("rowAnnouncer");
  const line = document.createElement("div");
  line.textContent = t("statusErr") + ": " + task.fileName + " — " + taskFailureSentence(task);
  log.appendChild(line);
  while (log.childElementCount > ANNOUNCED_FAILURES) log.firstElementChild.remove();
}

export function setDisabled(id, disabled) {
  const el = $(id);
  if (el.disabled !== disabled) el.disabled = disabled;
}

export function updateStats() {
  const { ok, err, wait } = currentListing();
  const total = tasks.length;
  const text = total === 0 ? t("waitingUpload") : t("statsSummary", { total, ok, err });
  // Once the batches have ended: how many failed, and the commonest reason.
  showFailureSummary(err > 0 && batchesUnderWay() === 0 ? failureSummaryText(tasks) : "");
  const stats = $("statsText");
  if (stats.textContent !== text) stats.textContent = text;
  // The window's title: the rows finished of all while a batch runs, then the name alone. The
  // desktop shell shows the page's title as the window's.
  const name = t("windowTitle");
  const title = batchesUnderWay() > 0 && total > 0 ? t("titleProgress", { done: ok + err, total }) + " – " + name : name;
  if (document.title !== title) document.title = title;
  // Rows give the table the room: the drop zone folds into a bar (see the style sheet).
  const main = $("mainArea");
  if (main.classList.contains("has-rows") !== total > 0) main.classList.toggle("has-rows", total > 0);
  // Stop while a batch runs; Resume once none runs and rows wait (those a Stop put back).
  const resume = batchesUnderWay() === 0 && wait > 0;
  const stop = $("stopBtn");
  const label = t(resume ? "resumeRestart" : "stop");
  if (stop.textContent !== label) stop.textContent = label;
  stop.classList.toggle("btn-primary", resume);
  stop.classList.toggle("btn-secondary", !resume);
  setDisabled("stopBtn", !resume && !batchesRunning());
  setDisabled("retryFailedBtn", err === 0);
  for (const id of ACTION_BUTTON_IDS) setDisabled(id, ok === 0);
  setDisabled("clearBtn", total === 0);
}

// The summary while uploads run: its counts and the bytes sent, rewritten together at most every
// SUMMARY_TEXT_MS however many answers and progress reports come. Each rewrite is a frame for the
// window to draw, and a batch of small files answers far more often than a screen refreshes.
// What the user does (Stop, Clear, a drop) and a batch's end rewrite the counts at once.
export const SUMMARY_TEXT_MS = 250;
export let summaryTimer = null;

export function scheduleSummary() {
  if (summaryTimer !== null) return;
  summaryTimer = setTimeout(() => {
    summaryTimer = null;
    updateStats();
    updateTransferText();
  }, SUMMARY_TEXT_MS);
}

// The summary's second part while uploads run: the bytes sent of the batch's total, and the time
// left at the rate of the last few seconds.
// The summary's second part: the bytes sent and the time left, or once every request has gone
// out whole that the service is answering; "Paused" while rows a Stop put back wait for Resume.
export function transferText(now = Date.now()) {
  const estimate = transferEstimate(now);
  if (estimate === null) return batchesUnderWay() === 0 && isPausedByStop() && currentListing().wait > 0 ? t("statsPaused") : "";
  const sent = t("statsSent", { sent: formatBytes(estimate.sent), total: formatBytes(estimate.total) });
  if (transfer.sized === transfer.files && estimate.sent >= estimate.total) return sent + " · " + t("statsAwaiting");
  return estimate.leftMs === null ? sent : sent + " · " + t("statsTimeLeft", { time: formatDuration(estimate.leftMs) });
}

export function updateTransferText() {
  const el = $("transferText");
  const text = transferText();
  if (el.textContent !== text) el.textContent = text;
  el.classList.toggle("hidden", text === "");
}

export function onShowThumbChange(event) {
  setShowThumbnails(event.target.checked);
  storageSet(STORAGE_KEY_SHOW_THUMB, showThumbnails ? "true" : "false");
  // The rows in view get or lose their thumbnails in place; those shown anew load as on a first
  // drawing (the first few at once, the others as they come into view).
  if (thumbObserver) thumbObserver.disconnect();
  eagerThumbCount = 0;
  $("colThumbHeader").classList.toggle("hidden", !showThumbnails);
  refreshRowsInView();
}

// Thumbnails

export function loadThumbNow(img) {
  const src = img.getAttribute("data-src");
  img.removeAttribute("data-src");
  if (isWebUrl(src)) img.src = src;
}

export function onThumbError(event) {
  event.target.classList.add("hidden");
}

export function observeThumbImg(img) {
  if (eagerThumbCount < EAGER_THUMB_BUDGET) {
    eagerThumbCount++;
    loadThumbNow(img);
    return;
  }
  if (thumbObserver === null) {
    thumbObserver = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          thumbObserver.unobserve(entry.target);
          loadThumbNow(entry.target);
        }
      },
      { root: $("tableWrap"), rootMargin: LAZY_THUMB_MARGIN, threshold: LAZY_THUMB_THRESHOLD }
    );
  }
  thumbObserver.observe(img);
}

// Where the preview goes for an anchor rectangle in a window of width w and height h.
export function placePreview(box, w, h, rtl) {
  const S = PREVIEW_SIZE;
  const G = PREVIEW_GAP;
  const M = PREVIEW_MARGIN;
  let left = rtl ? box.left - S - G : box.right + G;
  if (left + S > w - M) left = box.left - S - G;
  if (left < M) left = Math.max(M, Math.min(w - S - M, box.left));
  let top = box.top + (box.height - S) / 2;
  if (top + S > h - M) top = h - S - M;
  if (top < M) top = M;
  return { left: Math.round(left), top: Math.round(top) };
}

export function cancelHideThumbPopover() {
  if (previewHideTimer !== null) clearTimeout(previewHideTimer);
  previewHideTimer = null;
}

export function hideThumbPopover() {
  cancelHideThumbPopover();
  previewTarget = "";
  $("thumbPreviewPopover").classList.add("hidden");
}

export function scheduleHideThumbPopover() {
  cancelHideThumbPopover();
  previewHideTimer = setTimeout(() => {
    previewHideTimer = null;
    hideThumbPopover();
  }, PREVIEW_HIDE_DELAY_MS);
}

export function showThumbPopover(anchor, thumbUrl, viewerUrl, name = "") {
  // A box without a loadable thumbnail shows nothing: the preview of the box the pointer
  // came from still hides as scheduled.
  if (!isWebUrl(thumbUrl)) return;
  cancelHideThumbPopover();
  const pop = $("thumbPreviewPopover");
  previewTarget = String(viewerUrl || "");
  $("thumbPreviewImg").src = thumbUrl;
  $("thumbPreviewImg").alt = name;
  pop.title = t("thumbOpenTitle");
  pop.classList.remove("hidden");
  const rtl = document.documentElement.getAttribute("dir") === "rtl";
  const spot = placePreview(anchor.getBoundingClientRect(), window.innerWidth, window.innerHeight, rtl);
  pop.style.left = spot.left + "px";
  pop.style.top = spot.top + "px";
}

export function openPreviewTarget() {
  if (isWebUrl(previewTarget)) openExternal(previewTarget);
}

export function thumbBoxOf(node) {
  const el = node instanceof Element ? node : node && node.parentElement;
  const box = el ? el.closest(".thumb-box[data-thumb]") : null;
  return box && $("resultBody").contains(box) ? box : null;
}

export function onResultOver(event) {
  const box = thumbBoxOf(event.target);
  if (!box || box.contains(event.relatedTarget)) return;
  showThumbPopover(box, box.getAttribute("data-thumb"), box.getAttribute("data-viewer"), box.getAttribute("aria-label"));
}

export function onResultOut(event) {
  const box = thumbBoxOf(event.target);
  if (!box || box.contains(event.relatedTarget)) return;
  scheduleHideThumbPopover();
}

// The keyboard's way to a thumbnail: focus shows its preview as hovering does, Enter or Space
// opens its page, Escape hides the preview.
export function onResultFocusIn(event) {
  const box = thumbBoxOf(event.target);
  if (box) showThumbPopover(box, box.getAttribute("data-thumb"), box.getAttribute("data-viewer"), box.getAttribute("aria-label"));
}

export function onResultFocusOut(event) {
  if (thumbBoxOf(event.target)) scheduleHideThumbPopover();
}

export function onThumbKeydown(event) {
  const box = thumbBoxOf(event.target);
  if (!box || event.target !== box) return;
  if (event.key === "Escape") {
    hideThumbPopover();
    return;
  }
  onActivationKey(() => {
    const viewer = box.getAttribute("data-viewer");
    if (isWebUrl(viewer)) openExternal(viewer);
  })(event);
}

// What a row's own remove and retry buttons ask for: {remove(task), retry(task)}, given by
// bindTable at start-up.
export let rowActions = { remove() {}, retry() {} };

export function onResultClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  const removeBtn = target.closest("[data-remove]");
  if (removeBtn && $("resultBody").contains(removeBtn)) {
    const at = rowWindow.rows.indexOf(removeBtn.closest("tr"));
    if (at >= 0 && rowWindow.list === shownTasks()) rowActions.remove(rowWindow.list[rowWindow.first + at]);
    return;
  }
  const retryBtn = target.closest("[data-retry]");
  if (retryBtn && $("resultBody").contains(retryBtn)) {
    const task = tasks.find((item) => item.id === retryBtn.getAttribute("data-retry"));
    if (task) rowActions.retry(task);
    return;
  }
  const errorBtn = target.closest("[data-copy-error]");
  if (errorBtn && $("resultBody").contains(errorBtn)) {
    copyTaskError(errorBtn.getAttribute("data-copy-error"));
    return;
  }
  const copyBtn = target.closest("[data-copy]");
  if (copyBtn && $("resultBody").contains(copyBtn)) {
    copySingleTask(copyBtn.getAttribute("data-copy"));
    return;
  }
  const box = target.closest(".thumb-box[data-viewer]");
  if (box && $("resultBody").contains(box)) {
    const viewer = box.getAttribute("data-viewer");
    if (isWebUrl(viewer)) openExternal(viewer);
  }
}

// The row whose control has the focus, or null (only while every row is shown).
export function focusedTask() {
  const el = document.activeElement;
  const row = el && el.closest ? el.closest("#resultBody tr") : null;
  if (!row || rowWindow.list !== tasks) return null;
  const at = rowWindow.rows.indexOf(row);
  return at >= 0 ? tasks[rowWindow.first + at] : null;
}

export function bindTable(actions) {
  rowActions = actions;
  $("rowFilterSelect").addEventListener("change", (event) => setRowFilter(event.target.value));
  const body = $("resultBody");
  body.addEventListener("keydown", onResultKeydown);
  body.addEventListener("keydown", onThumbKeydown);
  body.addEventListener("focusin", onResultFocusIn);
  body.addEventListener("focusout", onResultFocusOut);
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
