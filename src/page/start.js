"use strict";

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

function showVersion() {
  const h = host();
  if (!h || !h.app || typeof h.app.version !== "function") return;
  Promise.resolve()
    .then(() => h.app.version())
    .then((version) => {
      if (typeof version === "string" && version) $("appVersion").textContent = "v" + version;
    })
    .catch(() => {});
}

function initApp() {
  currentLang = initialLanguage();
  currentFormat = readStoredChoice(STORAGE_KEY_FORMAT, OUTPUT_FORMATS, DEFAULT_FORMAT);
  currentSize = readStoredChoice(STORAGE_KEY_SIZE, IMAGE_SIZES, DEFAULT_SIZE);
  showThumbnails = storageGet(STORAGE_KEY_SHOW_THUMB) === "true";
  tasks = [];
  loadSites();

  bindDialogs();
  bindAccounts();
  bindLanguagePicker();
  $("formatSelect").addEventListener("change", onFormatChange);
  $("sizeSelect").addEventListener("change", onSizeChange);
  $("showThumbToggle").addEventListener("change", onShowThumbChange);
  bindUploads();
  bindSources();
  bindCopyExport();
  bindHistory();
  bindAbout();
  $("formatSelect").value = currentFormat;
  $("sizeSelect").value = currentSize;
  $("showThumbToggle").checked = showThumbnails;

  showVersion();
  applyLanguage(currentLang);
  bindDesktop();
}

if (typeof document !== "undefined" && document.getElementById("resultBody")) {
  initApp();
}
