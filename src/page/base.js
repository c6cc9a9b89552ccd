// Tolva Uploader page modules: the shared constants and small helpers, the toast and the dialogs.
// The page's state lives in the modules that own it (docs/architecture.md, "The page").
//
// The page's scripts (src/page/*.js) are ES modules: each imports what it uses from the others
// and nothing reaches another's bindings except through its exports. index.html loads the entry,
// start.js, after the classic scripts locales/i18n-data.js (I18N_LANGUAGES, I18N_LOCALES) and
// config/service.js (TOLVA_SERVICE), whose globals this module reads.
// Everything the page needs from the native side comes from the global object window.tolvaHost
// that the shell injects. Functions reach for elements only when they are called, so the
// scripts can be evaluated on their own; start-up runs only when the page's elements are present.

// ---------------------------------------------------------------------------
// Service data and constants
// ---------------------------------------------------------------------------

export const SERVICE =
  typeof TOLVA_SERVICE !== "undefined" && TOLVA_SERVICE
    ? TOLVA_SERVICE
    : Object.freeze({ mainHost: "", allowedHosts: [] });
export const ALLOWED_DOMAINS = Object.freeze(SERVICE.allowedHosts.map((h) => String(h).toLowerCase()));
export const SERVICE_HOME_URL = "https://" + SERVICE.mainHost + "/";
export const SERVICE_PLANS_URL = "https://" + SERVICE.mainHost + "/page/plans";

export const LANGUAGES = typeof I18N_LANGUAGES !== "undefined" && Array.isArray(I18N_LANGUAGES) ? I18N_LANGUAGES : [];
export const LOCALES = typeof I18N_LOCALES !== "undefined" && I18N_LOCALES ? I18N_LOCALES : {};

export const STORAGE_KEY_ACCOUNTS = "tolva_sites_v1";
export const STORAGE_KEY_ACTIVE = "tolva_active_site_v1";
export const STORAGE_KEY_LANG = "tolva_lang_v1";
export const STORAGE_KEY_FORMAT = "tolva_output_format_v1";
export const STORAGE_KEY_SIZE = "tolva_image_size_v1";
export const STORAGE_KEY_SHOW_THUMB = "tolva_show_thumb_v1";
export const STORAGE_KEY_GUEST_NOTICE_CLOSED = "tolva_guest_notice_closed_v1";
export const STORAGE_KEY_GUEST_OPTIONS = "tolva_guest_options_v1";
export const STORAGE_KEY_BATCH_OPTIONS = "tolva_batch_options_v1";
export const STORAGE_KEY_KEEP_LOCATION = "tolva_keep_location_v1";
export const STORAGE_KEY_KEEP_HISTORY = "tolva_keep_history_v1";
export const STORAGE_KEY_REUSE_UPLOADS = "tolva_reuse_uploads_v1";

export const BUILTIN_GUEST_ID = "__builtin_guest__";
export const OUTPUT_FORMATS = Object.freeze(["viewer", "direct", "bbcode", "markdown", "html"]);
export const IMAGE_SIZES = Object.freeze(["full", "medium", "thumb"]);
export const DEFAULT_FORMAT = "viewer";
export const DEFAULT_SIZE = "full";

export const TOAST_DURATION_MS = 2600;
export const JS_CONCURRENCY = 10;

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

export function hasOwn(obj, key) {
  return obj !== null && obj !== undefined && Object.prototype.hasOwnProperty.call(obj, key);
}

export function $(id) {
  return document.getElementById(id);
}

export function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (_) {
    return null;
  }
}

export function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (_) {
    // Storage full or unavailable: the choice holds for this session only.
  }
}

export function host() {
  return typeof window !== "undefined" && window.tolvaHost ? window.tolvaHost : null;
}

export function hostInvoke(command, args) {
  const h = host();
  if (!h) return Promise.reject(new Error("native host is not available"));
  return h.invoke(command, args);
}

// A keydown handler that runs `handler` for Enter and Space, without the key's default action.
export function onActivationKey(handler) {
  return (event) => {
    if (event.key === "Enter" || event.key === " " || event.key === "Spacebar") {
      event.preventDefault();
      handler();
    }
  };
}

export function openExternal(url) {
  const h = host();
  if (!h) return;
  Promise.resolve()
    .then(() => h.openUrl(url))
    .catch(() => {});
}

// Long work done in slices, so that the page keeps drawing and answering while it runs:
// `due()` tells, cheaply (it reads the clock at every 256th call), when the current slice has
// run its time, `overdue()` tells it at once, and `pause()` lets everything else run before
// the next slice.
export const WORK_SLICE_MS = 12;

// Automation replaces the slicing (to make slices end early) and the toast (to collect its
// messages); every module sees the replacement through its live import.
export function setWorkSlices(value) {
  // eslint-disable-next-line no-func-assign
  workSlices = value;
  return value;
}
export function setShowToast(value) {
  // eslint-disable-next-line no-func-assign
  showToast = value;
  return value;
}

export function workSlices() {
  let started = Date.now();
  let calls = 0;
  return {
    due: () => (++calls & 255) === 0 && Date.now() - started >= WORK_SLICE_MS,
    overdue: () => Date.now() - started >= WORK_SLICE_MS,
    pause: async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
      started = Date.now();
    },
  };
}

// Random version-4 UUID, lower case. crypto.randomUUID needs a secure context; the
// fallback builds the same form from crypto.getRandomValues.
export function newId() {
  if (typeof crypto.randomUUID === "function") {
    try {
      return crypto.randomUUID();
    } catch (_) {
      // fall through
    }
  }
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return (
    hex.slice(0, 8) + "-" + hex.slice(8, 12) + "-" + hex.slice(12, 16) + "-" +
    hex.slice(16, 20) + "-" + hex.slice(20)
  );
}

// ---------------------------------------------------------------------------
// Toast
// ---------------------------------------------------------------------------

export let toastTimer = null;

export function showToast(message) {
  const el = $("toast");
  el.textContent = String(message);
  el.classList.remove("hidden");
  if (toastTimer !== null) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toastTimer = null;
    el.classList.add("hidden");
  }, TOAST_DURATION_MS);
}

// ---------------------------------------------------------------------------
// Dialogs
// ---------------------------------------------------------------------------

// An open dialog keeps the keyboard inside it: focus moves into it when it opens, Tab and
// Shift+Tab go round its controls, Escape closes it, and on closing focus goes back to the
// control that opened it. Dialogs opened from a dialog stack; the last opened has the keyboard.
export const openDialogs = [];

export const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusableIn(container) {
  return Array.from(container.querySelectorAll(FOCUSABLE)).filter((el) => el.getClientRects().length > 0);
}

export function topDialog() {
  return openDialogs.length > 0 ? openDialogs[openDialogs.length - 1] : null;
}

export function showModal(id) {
  const modal = $(id);
  if (!modal.classList.contains("hidden")) return;
  const opener = document.activeElement;
  modal.classList.remove("hidden");
  openDialogs.push({ id, opener: opener && opener !== document.body ? opener : null });
  // The first control of the dialog's body, else its first control (the close button).
  const body = modal.querySelector(".modal-body");
  const first = (body && focusableIn(body)[0]) || focusableIn(modal)[0];
  if (first) first.focus();
}

export function hideModal(id) {
  const modal = $(id);
  if (modal.classList.contains("hidden")) return;
  modal.classList.add("hidden");
  const at = openDialogs.findIndex((dialog) => dialog.id === id);
  const dialog = at >= 0 ? openDialogs.splice(at, 1)[0] : null;
  const focusLost = !document.activeElement || document.activeElement === document.body || modal.contains(document.activeElement);
  if (focusLost && dialog && dialog.opener && dialog.opener.isConnected) dialog.opener.focus();
}

// Shift+Tab arrives as the key "Unidentified" (GTK's ISO_Left_Tab) but with the Tab key's code.
export function isTabKey(event) {
  return event.key === "Tab" || event.code === "Tab" || event.keyCode === 9;
}

export function onDialogKeydown(event) {
  const dialog = topDialog();
  if (!dialog || event.altKey || event.ctrlKey || event.metaKey) return;
  const modal = $(dialog.id);
  if (event.key === "Escape") {
    event.preventDefault();
    hideModal(dialog.id);
    return;
  }
  if (!isTabKey(event)) return;
  const controls = focusableIn(modal);
  if (controls.length === 0) return;
  const at = controls.indexOf(document.activeElement);
  const last = controls.length - 1;
  let next = null;
  if (at < 0) next = event.shiftKey ? controls[last] : controls[0];
  else if (event.shiftKey && at === 0) next = controls[last];
  else if (!event.shiftKey && at === last) next = controls[0];
  if (next) {
    event.preventDefault();
    next.focus();
  }
}

export function bindDialogs() {
  document.addEventListener("keydown", onDialogKeydown, true);
  // A click on a dialog's backdrop leaves focus there; it goes back into the dialog.
  document.addEventListener("focusin", (event) => {
    const dialog = topDialog();
    if (!dialog) return;
    const modal = $(dialog.id);
    if (!modal.contains(event.target)) {
      const first = focusableIn(modal)[0];
      if (first) first.focus();
    }
  });
}
