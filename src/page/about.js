import { $, hideModal, host, showModal } from "./base.js";
import { focusedTask } from "./table.js";
import { removeTask, selectFiles } from "./queue.js";
import { anyModalOpen, takesText } from "./sources.js";

// ---------------------------------------------------------------------------
// The About dialog and the window's keyboard shortcuts
// ---------------------------------------------------------------------------
//
// Ctrl+O selects images, Delete removes the row that has the focus, F1 opens the About, which
// shows the version, the licences, where the data lives (as the host names it) and the
// shortcuts (Ctrl+Q, quitting, is the native window's own).

// The libraries the program is built on, each with the licence it is used under (names and
// licence identifiers: the same in every language).
export const LIBRARIES = Object.freeze([
  ["GTK 3", "LGPL-2.1-or-later"],
  ["WebKitGTK", "LGPL-2.1-or-later, BSD-2-Clause"],
  ["GLib", "LGPL-2.1-or-later"],
  ["libsecret", "LGPL-2.1-or-later"],
  ["libcurl", "curl"],
  ["SQLite", "blessing (public domain)"],
  ["libxlsxwriter", "BSD-2-Clause"],
  ["ICU", "Unicode-3.0"],
  ["JSON for Modern C++", "MIT"],
]);

export const ABOUT_FOLDERS = Object.freeze({ history: "aboutHistoryPath", settings: "aboutSettingsPath", webData: "aboutWebDataPath" });

export function fillAboutLibraries() {
  const list = $("aboutLibraries");
  if (list.childElementCount > 0) return;
  for (const [name, licence] of LIBRARIES) {
    const item = document.createElement("li");
    item.textContent = name + " \u2014 " + licence;
    list.appendChild(item);
  }
}

// The host's answer to app.dataFolders: each folder a path, else a dash.
export function showDataFolders(folders) {
  for (const [key, id] of Object.entries(ABOUT_FOLDERS)) {
    const path = folders && typeof folders[key] === "string" && folders[key] !== "" ? folders[key] : "\u2014";
    $(id).textContent = path;
  }
}

export function openAbout() {
  fillAboutLibraries();
  $("aboutVersion").textContent = "Tolva Uploader " + $("appVersion").textContent;
  const h = host();
  if (h && h.app && typeof h.app.dataFolders === "function") {
    Promise.resolve()
      .then(() => h.app.dataFolders())
      .then(showDataFolders, () => showDataFolders(null));
  }
  showModal("aboutModal");
}

export function plainKey(event) {
  return !event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey;
}

export function onShortcutKey(event) {
  if (event.defaultPrevented || event.isComposing || event.repeat) return;
  const ctrlOnly = event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey;
  if (event.key === "F1" && plainKey(event)) {
    event.preventDefault();
    if (!anyModalOpen()) openAbout();
    return;
  }
  if (anyModalOpen()) return;
  if (ctrlOnly && (event.key === "o" || event.key === "O" || event.code === "KeyO")) {
    event.preventDefault();
    selectFiles();
    return;
  }
  if (event.key === "Delete" && plainKey(event) && !takesText(document.activeElement)) {
    const task = focusedTask();
    if (task) {
      event.preventDefault();
      removeTask(task);
    }
  }
}

export function bindAbout() {
  $("appVersion").addEventListener("click", openAbout);
  $("closeAboutModalBtn").addEventListener("click", () => hideModal("aboutModal"));
  document.addEventListener("keydown", onShortcutKey);
}
