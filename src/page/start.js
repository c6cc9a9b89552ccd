// The page's entry module: start-up, once the page's elements are there.

import "./automation.js";
import {
  $, DEFAULT_FORMAT, DEFAULT_SIZE, IMAGE_SIZES, OUTPUT_FORMATS, STORAGE_KEY_FORMAT,
  STORAGE_KEY_SHOW_THUMB, STORAGE_KEY_SIZE, bindDialogs, host, storageGet,
} from "./base.js";
import {
  imageSize, onFormatChange, onSizeChange, outputFormat, readStoredChoice, setCurrentFormat,
  setCurrentSize,
} from "./formats.js";
import {
  applyLanguage, bindLanguagePicker, currentLanguage, initialLanguage, setCurrentLang,
} from "./i18n.js";
import { bindAccounts, loadAccounts } from "./accounts.js";
import { bindTable, onShowThumbChange, setShowThumbnails, thumbnailsShown } from "./table.js";
import { bindUploads, removeTask, retryTask } from "./queue.js";
import { bindSources } from "./sources.js";
import { bindCopyExport } from "./actions.js";
import { bindHistory } from "./history.js";
import { bindDesktop } from "./desktop.js";
import { bindAbout } from "./about.js";

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

export function showVersion() {
  const h = host();
  if (!h || !h.app || typeof h.app.version !== "function") return;
  Promise.resolve()
    .then(() => h.app.version())
    .then((version) => {
      if (typeof version === "string" && version) $("appVersion").textContent = "v" + version;
    })
    .catch(() => {});
}

export function initApp() {
  setCurrentLang(initialLanguage());
  setCurrentFormat(readStoredChoice(STORAGE_KEY_FORMAT, OUTPUT_FORMATS, DEFAULT_FORMAT));
  setCurrentSize(readStoredChoice(STORAGE_KEY_SIZE, IMAGE_SIZES, DEFAULT_SIZE));
  setShowThumbnails(storageGet(STORAGE_KEY_SHOW_THUMB) === "true");
  loadAccounts();

  bindDialogs();
  bindAccounts();
  bindLanguagePicker();
  $("formatSelect").addEventListener("change", onFormatChange);
  $("sizeSelect").addEventListener("change", onSizeChange);
  $("showThumbToggle").addEventListener("change", onShowThumbChange);
  bindUploads();
  bindTable({ remove: removeTask, retry: retryTask });
  bindSources();
  bindCopyExport();
  bindHistory();
  bindAbout();
  $("formatSelect").value = outputFormat();
  $("sizeSelect").value = imageSize();
  $("showThumbToggle").checked = thumbnailsShown();

  showVersion();
  applyLanguage(currentLanguage());
  bindDesktop();
}

if (typeof document !== "undefined" && document.getElementById("resultBody")) {
  initApp();
}
