import { $, hideModal, host, hostInvoke, showModal, showToast } from "./base.js";
import { writeClipboardText } from "./config_tokens.js";
import { tasks } from "./store.js";
import { getFormattedOutput } from "./formats.js";
import { currentLanguage, getLangMeta, t } from "./i18n.js";
import { errorText } from "./queue.js";

// ---------------------------------------------------------------------------
// Copy and export actions
// ---------------------------------------------------------------------------

export const DEFAULT_PER_ROW = 9;
export const MIN_PER_ROW = 1;
export const MAX_PER_ROW = 20;

export function successfulTasks() {
  return tasks.filter((task) => task.status === "ok");
}

// Where the copy and export actions take their results from: the upload table's successful rows,
// or the records chosen in the history view (history.js), which may first have to be fetched.
// Each button sets the source before its action runs, so the dialogs the actions open (the custom
// delimiter, the links per row) work on the list whose button opened them.
export const tableResults = async () => successfulTasks();
export let actionSource = tableResults;
export function setActionSource(value) {
  actionSource = value;
  return value;
}

export function fromSource(source, action) {
  return (...args) => {
    actionSource = source;
    return action(...args);
  };
}

export async function successfulOutputs() {
  return (await actionSource()).map(getFormattedOutput);
}

export function pad2(n) {
  return String(n).padStart(2, "0");
}

// Local date and time as YYYYMMDD_HHMM.
export function buildTimeStamp(now) {
  const d = now instanceof Date ? now : new Date();
  return (
    String(d.getFullYear()).padStart(4, "0") + pad2(d.getMonth() + 1) + pad2(d.getDate()) + "_" +
    pad2(d.getHours()) + pad2(d.getMinutes())
  );
}

// Items per row from the number field's value: the integer of its leading digits (with an
// optional minus sign), 9 when there is none, clamped to 1..20.
export function parsePerRow(value) {
  const n = parseInt(String(value), 10);
  if (Number.isNaN(n)) return DEFAULT_PER_ROW;
  return Math.min(MAX_PER_ROW, Math.max(MIN_PER_ROW, n));
}

// Puts the joined outputs on the clipboard; resolves with the count, or null when nothing
// is to be copied or the clipboard refused the text.
export async function copyJoined(separator) {
  const outputs = await successfulOutputs();
  if (outputs.length === 0) return null;
  try {
    await writeClipboardText(outputs.join(separator));
  } catch (_) {
    return null;
  }
  return outputs.length;
}

// A copy's toast; one from the upload table says how many rows it left out (failed, or not
// uploaded yet).
export function copiedToast(text) {
  const left = actionSource === tableResults ? tasks.filter((task) => task.status !== "ok").length : 0;
  showToast(left > 0 ? text + " · " + t("toastLeftOut", { count: left }) : text);
}

export async function copyVertical() {
  const count = await copyJoined("\n");
  if (count !== null) copiedToast(t("toastCopyVertical", { count }));
}

export async function copyHorizontal() {
  const count = await copyJoined("\t");
  if (count !== null) copiedToast(t("toastCopyHorizontal", { count }));
}

export function openCustomDelimModal() {
  // At once: a focus moved later would take it from wherever a quick Tab has put it.
  showModal("customDelimModal");
  const input = $("customDelimInput");
  input.focus();
  input.select();
}

export async function executeCustomCopy() {
  const delim = $("customDelimInput").value;
  const count = await copyJoined(delim);
  if (count === null) return;
  hideModal("customDelimModal");
  copiedToast(t("toastCopyCustom", { count, delim }));
}

// A failed row's error, as the row shows it.
export async function copyTaskError(id) {
  const task = tasks.find((item) => item.id === id);
  if (!task || task.status !== "err" || task.error === "") return;
  try {
    await writeClipboardText(task.error);
  } catch (_) {
    return;
  }
  showToast(t("toastErrorCopied"));
}

export async function copySingleTask(id) {
  const task = tasks.find((item) => item.id === id);
  if (!task || task.status !== "ok") return;
  const output = getFormattedOutput(task);
  if (output === "") {
    showToast(t("noWebAddress"));
    return;
  }
  try {
    await writeClipboardText(output);
  } catch (_) {
    return;
  }
  showToast(t("toastCopySingle"));
}

export function exportFailed(error) {
  showToast(t("toastExportFailed", { err: errorText(error) }));
}

// The save dialog's chosen path, or null when cancelled. Rejects when the dialog fails.
export async function askSavePath(defaultName, filterName, extension) {
  const h = host();
  if (!h) throw new Error("native host is not available");
  const chosen = await h.dialog.save({ defaultName, filter: { name: filterName, extensions: [extension] } });
  return typeof chosen === "string" && chosen !== "" ? chosen : null;
}

// Both exports take the tasks that are done when they start: one that succeeds while the
// save dialog is open is not part of that export.
export async function exportTxt() {
  const outputs = await successfulOutputs();
  if (outputs.length === 0) return;
  const name = t("txtFilePrefix") + buildTimeStamp() + ".txt";
  try {
    const path = await askSavePath(name, t("txtFileFilterName"), "txt");
    if (path === null) return;
    await hostInvoke("export_txt", { path, content: outputs.join("\n") });
  } catch (error) {
    exportFailed(error);
    return;
  }
  showToast(t("toastTxtExportSuccess"));
}

export async function runExportXlsx(mode, perRow) {
  const items = (await actionSource()).map((task) => ({ fileName: task.fileName, url: getFormattedOutput(task) }));
  if (items.length === 0) return;
  const labels = {
    fileName: t("xlsxColFileName"),
    fileStem: t("xlsxColFileStem"),
    result: t("xlsxColResult"),
    imagePrefix: t("xlsxColImagePrefix"),
  };
  const isRtl = Boolean(getLangMeta(currentLanguage()).rtl);
  const prefix = mode === "horizontal" ? t("xlsxHorizontalPrefix") : t("xlsxVerticalPrefix");
  const name = prefix + buildTimeStamp() + ".xlsx";
  try {
    const path = await askSavePath(name, t("xlsxFileFilterName"), "xlsx");
    if (path === null) return;
    await hostInvoke("export_xlsx", { path, mode, perRow, items, labels, isRtl });
  } catch (error) {
    exportFailed(error);
    return;
  }
  showToast(t("toastXlsxExportSuccess"));
}

export function confirmHorizontalExport() {
  const perRow = parsePerRow($("perRowInput").value);
  hideModal("horizontalModal");
  runExportXlsx("horizontal", perRow);
}

// The six copy and export buttons of a list (`idOf` gives each one's id from the upload table's
// button), each working on `source`.
export function bindActionButtons(idOf, source) {
  const bind = (id, action) => $(idOf(id)).addEventListener("click", fromSource(source, action));
  bind("copyVerticalBtn", copyVertical);
  bind("copyHorizontalBtn", copyHorizontal);
  bind("copyCustomBtn", openCustomDelimModal);
  bind("exportTxtBtn", exportTxt);
  bind("exportVerticalXlsxBtn", () => runExportXlsx("vertical", 1));
  bind("exportHorizontalXlsxBtn", () => showModal("horizontalModal"));
}

export function bindCopyExport() {
  bindActionButtons((id) => id, tableResults);
  document.querySelectorAll("#customDelimModal .preset-delim-btn").forEach((button) => {
    button.addEventListener("click", () => {
      const input = $("customDelimInput");
      input.value = button.getAttribute("data-delim") || "";
      input.focus();
    });
  });
  $("confirmCustomDelimBtn").addEventListener("click", executeCustomCopy);
  $("customDelimInput").addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      executeCustomCopy();
    }
  });
  $("cancelCustomDelimBtn").addEventListener("click", () => hideModal("customDelimModal"));
  $("closeCustomDelimModalBtn").addEventListener("click", () => hideModal("customDelimModal"));
  $("customDelimModal").addEventListener("click", (event) => {
    if (event.target === event.currentTarget) hideModal("customDelimModal");
  });

  $("confirmHorizontalBtn").addEventListener("click", confirmHorizontalExport);
  $("cancelHorizontalBtn").addEventListener("click", () => hideModal("horizontalModal"));
  $("closeHorizontalModalBtn").addEventListener("click", () => hideModal("horizontalModal"));
}
