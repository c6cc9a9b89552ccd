import { $, hideModal, hostInvoke, showModal, showToast } from "./base.js";
import { beginBatch, endBatch } from "./store.js";
import { t } from "./i18n.js";
import { activeAccountForBatch, addAndUpload, enqueueFiles, errorText, newTask } from "./queue.js";

// ---------------------------------------------------------------------------
// Pasting, and images added by their address
// ---------------------------------------------------------------------------

// The longest address the native side sends.
export const MAX_ADDRESS_LENGTH = 2048;

// Paths of the images saved from the clipboard that rows of the table hold. They are removed
// from the pasted folder when their rows go (Clear, or a row's own remove button).
export const pastedPaths = new Set();

// An image address as the page takes it from the user: http or https, a host, no user name or
// password, at most MAX_ADDRESS_LENGTH characters. Anything else is refused here, before a row
// is made, with the same rules the native side applies again.
export function isImageAddress(text) {
  if (typeof text !== "string" || text === "" || text.length > MAX_ADDRESS_LENGTH) return false;
  // The authority as written: present, and without any user part (not even an empty one).
  const authority = /^https?:\/\/([^/?#\\]*)/i.exec(text);
  if (!authority || authority[1] === "" || authority[1].includes("@")) return false;
  let url;
  try {
    url = new URL(text);
  } catch (_) {
    return false;
  }
  return (url.protocol === "http:" || url.protocol === "https:") && url.hostname !== "" &&
    url.username === "" && url.password === "";
}

// Splits text into addresses, one a line: {addresses, invalid}, blank lines passed over and
// each line trimmed; `invalid` holds the lines that are not image addresses, as written.
export function parseAddressLines(text) {
  const addresses = [];
  const invalid = [];
  for (const raw of String(text).split(/\r\n|\r|\n/)) {
    const line = raw.trim();
    if (line === "") continue;
    (isImageAddress(line) ? addresses : invalid).push(line);
  }
  return { addresses, invalid };
}

// The name an address row shows, as the native side names it: the address's last path segment,
// percent-decoded when that gives text without controls, "/" or "\\" (else as written), or its
// host when that segment is empty.
export function addressFileName(address) {
  const url = new URL(address);
  const segment = url.pathname.slice(url.pathname.lastIndexOf("/") + 1);
  let name = segment;
  try {
    const decoded = decodeURIComponent(segment);
    // A name with control characters or a separator once decoded stays as written.
    // eslint-disable-next-line no-control-regex
    if (!/[\u0000-\u001f\u007f/\\]/.test(decoded)) name = decoded;
  } catch (_) {
    // Malformed escapes: shown as written.
  }
  return name !== "" ? name : url.hostname;
}

export function newAddressTask(address) {
  const task = newTask("");
  task.filePath = "";
  task.sourceUrl = address;
  task.fileName = addressFileName(address);
  return task;
}

// Addresses are queued in the order given, as one batch, each address once in the table.
export async function enqueueAddresses(addresses) {
  const batch = beginBatch();
  try {
    const account = await activeAccountForBatch();
    await addAndUpload(addresses, newAddressTask, account, batch);
  } finally {
    endBatch(batch);
  }
}

export function forgetPastedFiles(removed) {
  const paths = [];
  for (const task of removed) {
    if (task.filePath && pastedPaths.delete(task.filePath)) paths.push(task.filePath);
  }
  if (paths.length > 0) hostInvoke("pasted_remove", { paths }).catch(() => {});
}

// What the clipboard held, as clipboard_read answered: image data (saved as a file), files (a
// copy in a file manager), text (addresses, one a line) or nothing.
export function onClipboardRead(answer) {
  const kind = answer && typeof answer === "object" ? answer.kind : "";
  if (kind === "image" && typeof answer.path === "string" && answer.path !== "") {
    pastedPaths.add(answer.path);
    enqueueFiles([answer.path]);
    return;
  }
  if (kind === "files" && Array.isArray(answer.paths)) {
    const paths = answer.paths.filter((p) => typeof p === "string");
    if (paths.length > 0) {
      enqueueFiles(paths);
      return;
    }
  }
  if (kind === "text" && typeof answer.text === "string") {
    const { addresses, invalid } = parseAddressLines(answer.text);
    if (addresses.length > 0 && invalid.length === 0) {
      enqueueAddresses(addresses);
      return;
    }
  }
  showToast(t("pasteNothing"));
}

export function pasteFromClipboard() {
  hostInvoke("clipboard_read", {}).then(onClipboardRead, (error) => showToast(errorText(error)));
}

// Ctrl+V (Cmd+V) and Shift+Insert.
export function isPasteKey(event) {
  if (event.altKey) return false;
  const mod = event.ctrlKey || event.metaKey;
  if (mod && !event.shiftKey && (event.key === "v" || event.key === "V")) return true;
  return event.shiftKey && !mod && event.key === "Insert";
}

// Fields that take pasted text themselves.
export function takesText(element) {
  if (!element || element.nodeType !== 1) return false;
  if (element.isContentEditable) return true;
  const name = element.tagName;
  if (name === "TEXTAREA") return true;
  if (name !== "INPUT") return false;
  return !["checkbox", "radio", "button", "submit", "reset", "file", "image", "range", "color"].includes(element.type);
}

export function anyModalOpen() {
  return document.querySelector(".modal:not(.hidden)") !== null;
}

export function onPasteKey(event) {
  if (!isPasteKey(event) || event.defaultPrevented || event.repeat) return;
  if (takesText(event.target) || takesText(document.activeElement) || anyModalOpen()) return;
  event.preventDefault();
  pasteFromClipboard();
}

// The Add by address dialog

export function openAddressModal() {
  $("addressInput").value = "";
  showAddressProblem([]);
  showModal("addressModal");
  $("addressInput").focus();
}

export function showAddressProblem(invalid) {
  const box = $("addressProblem");
  box.textContent = "";
  box.classList.toggle("hidden", invalid.length === 0);
  if (invalid.length === 0) return;
  const head = document.createElement("div");
  head.textContent = t("urlInvalidLines");
  box.appendChild(head);
  const list = document.createElement("ul");
  for (const line of invalid.slice(0, 5)) {
    const item = document.createElement("li");
    item.className = "ltr-text";
    item.textContent = line.length > 120 ? line.slice(0, 120) + "…" : line;
    list.appendChild(item);
  }
  if (invalid.length > 5) {
    const more = document.createElement("li");
    more.textContent = "…";
    list.appendChild(more);
  }
  box.appendChild(list);
}

// Every line must be an address; otherwise nothing is added and the lines at fault are named.
export function confirmAddresses() {
  const { addresses, invalid } = parseAddressLines($("addressInput").value);
  if (invalid.length > 0) {
    showAddressProblem(invalid);
    return;
  }
  if (addresses.length === 0) return;
  hideModal("addressModal");
  enqueueAddresses(addresses);
}

export function bindSources() {
  document.addEventListener("keydown", onPasteKey);
  $("addByAddressBtn").addEventListener("click", openAddressModal);
  $("closeAddressModalBtn").addEventListener("click", () => hideModal("addressModal"));
  $("cancelAddressBtn").addEventListener("click", () => hideModal("addressModal"));
  $("confirmAddressBtn").addEventListener("click", confirmAddresses);
  $("addressInput").addEventListener("input", () => showAddressProblem([]));
}
