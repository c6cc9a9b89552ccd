// Tolva Uploader page script.
//
// Loaded after locales/i18n-data.js (I18N_LANGUAGES, I18N_LOCALES) and config/service.js
// (TOLVA_SERVICE). Everything the page needs from the native side comes from the global
// object window.tolvaHost that the shell injects. Functions reach for elements only when
// they are called, so the script can be evaluated on its own; start-up runs only when the
// page's elements are present.

"use strict";

// ---------------------------------------------------------------------------
// Service data and constants
// ---------------------------------------------------------------------------

const SERVICE =
  typeof TOLVA_SERVICE !== "undefined" && TOLVA_SERVICE
    ? TOLVA_SERVICE
    : Object.freeze({ mainHost: "", allowedHosts: [] });
const ALLOWED_DOMAINS = Object.freeze(SERVICE.allowedHosts.map((h) => String(h).toLowerCase()));
const SERVICE_HOME_URL = "https://" + SERVICE.mainHost + "/";
const SERVICE_PLANS_URL = "https://" + SERVICE.mainHost + "/page/plans";

const LANGUAGES = typeof I18N_LANGUAGES !== "undefined" && Array.isArray(I18N_LANGUAGES) ? I18N_LANGUAGES : [];
const LOCALES = typeof I18N_LOCALES !== "undefined" && I18N_LOCALES ? I18N_LOCALES : {};

const STORAGE_KEY_SITES = "tolva_sites_v1";
const STORAGE_KEY_ACTIVE = "tolva_active_site_v1";
const STORAGE_KEY_LANG = "tolva_lang_v1";
const STORAGE_KEY_FORMAT = "tolva_output_format_v1";
const STORAGE_KEY_SIZE = "tolva_image_size_v1";
const STORAGE_KEY_SHOW_THUMB = "tolva_show_thumb_v1";

const BUILTIN_GUEST_ID = "__builtin_guest__";
const OUTPUT_FORMATS = Object.freeze(["viewer", "direct", "bbcode", "markdown", "html"]);
const IMAGE_SIZES = Object.freeze(["full", "medium", "thumb"]);
const DEFAULT_FORMAT = "viewer";
const DEFAULT_SIZE = "full";

const TOAST_DURATION_MS = 2600;
const FOCUS_DELAY_MS = 50;
const JS_CONCURRENCY = 10;

// ---------------------------------------------------------------------------
// Page state
// ---------------------------------------------------------------------------

let currentLang = "en";
let currentFormat = DEFAULT_FORMAT;
let currentSize = DEFAULT_SIZE;
let showThumbnails = false;

// Upload tasks in table order; in memory only.
let tasks = [];

// Stored accounts in display order (each with id, name, apiUrl, apiKey, albumId) and the
// active account's id, which may name an account that no longer exists.
let sites = [];
let activeSiteId = BUILTIN_GUEST_ID;

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

function hasOwn(obj, key) {
  return obj !== null && obj !== undefined && Object.prototype.hasOwnProperty.call(obj, key);
}

function $(id) {
  return document.getElementById(id);
}

function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (_) {
    return null;
  }
}

function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (_) {
    // Storage full or unavailable: the choice holds for this session only.
  }
}

function host() {
  return typeof window !== "undefined" && window.tolvaHost ? window.tolvaHost : null;
}

function hostInvoke(command, args) {
  const h = host();
  if (!h) return Promise.reject(new Error("native host is not available"));
  return h.invoke(command, args);
}

// A keydown handler that runs `handler` for Enter and Space, without the key's default action.
function onActivationKey(handler) {
  return (event) => {
    if (event.key === "Enter" || event.key === " " || event.key === "Spacebar") {
      event.preventDefault();
      handler();
    }
  };
}

function openExternal(url) {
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
const WORK_SLICE_MS = 12;

function workSlices() {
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
function newId() {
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

let toastTimer = null;

function showToast(message) {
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

function showModal(id) {
  $(id).classList.remove("hidden");
}

function hideModal(id) {
  $(id).classList.add("hidden");
}

// ---------------------------------------------------------------------------
// Result formats
// ---------------------------------------------------------------------------

function escapeHtml(value) {
  return String(value)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

function stripExtension(fileName) {
  const name = String(fileName);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

function getImageUrlBySize(task) {
  if (currentSize === "medium") return task.mediumUrl;
  if (currentSize === "thumb") return task.thumbUrl;
  return task.url;
}

function getFormattedOutput(task) {
  if (!task || task.status !== "ok") return "";
  const viewer = task.urlViewer;
  const image = getImageUrlBySize(task);
  const stem = stripExtension(task.fileName);
  switch (currentFormat) {
    case "direct":
      return image;
    case "bbcode":
      return "[url=" + viewer + "][img]" + image + "[/img][/url]";
    case "markdown":
      return "[![" + stem + "](" + image + ")](" + viewer + ")";
    case "html":
      return '<a href="' + viewer + '"><img src="' + image + '" alt="' + escapeHtml(stem) + '" /></a>';
    default:
      return viewer;
  }
}

// A stored choice that is not one of the offered values gives the default.
function readStoredChoice(key, allowed, fallback) {
  const value = storageGet(key);
  return allowed.includes(value) ? value : fallback;
}

// The change handler of the format or size select: keeps an offered value, stores it under
// its key and redraws the table in the new form.
function onChoiceChange(allowed, key, keep) {
  return (event) => {
    const value = event.target.value;
    if (!allowed.includes(value)) return;
    keep(value);
    storageSet(key, value);
    renderTasksFull();
  };
}

const onFormatChange = onChoiceChange(OUTPUT_FORMATS, STORAGE_KEY_FORMAT, (v) => (currentFormat = v));
const onSizeChange = onChoiceChange(IMAGE_SIZES, STORAGE_KEY_SIZE, (v) => (currentSize = v));

// ---------------------------------------------------------------------------
// Localisation
// ---------------------------------------------------------------------------

// Normalised tag or base -> language code.
const LANG_ALIASES = Object.freeze({
  "zh-hans": "zh-CN",
  "zh-sg": "zh-CN",
  "zh-cn": "zh-CN",
  zh: "zh-CN",
  no: "nb",
  "zh-hant": "zh-TW",
  "zh-hk": "zh-TW",
  "zh-mo": "zh-TW",
  "zh-tw": "zh-TW",
  iw: "he",
  in: "id",
  bg: "bg-BG",
  et: "et-EE",
  lt: "lt-LT",
  sr: "sr-RS",
});

const ENGLISH_META = Object.freeze({ code: "en", nativeName: "English", englishName: "English", rtl: false });

function hasDictionary(code) {
  return hasOwn(LOCALES, code) && LOCALES[code] !== null && typeof LOCALES[code] === "object";
}

function t(key, vars) {
  const dict = hasDictionary(currentLang) ? LOCALES[currentLang] : hasDictionary("en") ? LOCALES.en : {};
  let text;
  if (hasOwn(dict, key)) text = dict[key];
  else if (hasDictionary("en") && hasOwn(LOCALES.en, key)) text = LOCALES.en[key];
  else text = key;
  text = String(text);
  if (vars) {
    for (const name of Object.keys(vars)) {
      // split/join: the value goes in unchanged, with no replacement patterns.
      text = text.split("{" + name + "}").join(String(vars[name]));
    }
  }
  return text;
}

function getLangMeta(code) {
  return LANGUAGES.find((lang) => lang.code === code) || ENGLISH_META;
}

// The web view's preferred languages, in order; its single preferred language when the
// list is empty; "en" when that is empty too.
function systemPreferredLanguages() {
  const nav = typeof navigator !== "undefined" ? navigator : {};
  const list = nav.languages ? Array.from(nav.languages) : [];
  if (list.length > 0) return list;
  return [nav.language || "en"];
}

function detectSystemLanguage(candidates) {
  const list = candidates === undefined ? systemPreferredLanguages() : candidates;
  const byLower = new Map();
  for (const code of Object.keys(LOCALES)) {
    if (hasDictionary(code)) byLower.set(code.toLowerCase(), code);
  }
  const alias = (tag) => (hasOwn(LANG_ALIASES, tag) && hasDictionary(LANG_ALIASES[tag]) ? LANG_ALIASES[tag] : null);
  for (const candidate of list) {
    if (candidate === null || candidate === undefined) continue;
    const tag = String(candidate).trim().toLowerCase().replace(/_/g, "-");
    if (!tag) continue;
    if (byLower.has(tag)) return byLower.get(tag);
    if (alias(tag)) return alias(tag);
    // A tag with a script or region after the language ("zh-hant-tw") is tried by its first two
    // subtags before the bare language, or Traditional Chinese would fall to zh and Simplified.
    const pair = tag.split("-").slice(0, 2).join("-");
    if (pair !== tag && pair.includes("-")) {
      if (byLower.has(pair)) return byLower.get(pair);
      if (alias(pair)) return alias(pair);
    }
    const dash = tag.indexOf("-");
    const base = dash < 0 ? tag : tag.slice(0, dash);
    if (byLower.has(base)) return byLower.get(base);
    if (alias(base)) return alias(base);
  }
  return "en";
}

// The stored language if it names a dictionary, else the detected one.
function initialLanguage() {
  const stored = storageGet(STORAGE_KEY_LANG);
  if (stored !== null && hasDictionary(stored)) return stored;
  return detectSystemLanguage();
}

// Languages whose code, native name or English name contains the query (trimmed,
// lower-cased); all of them for an empty query.
function filterLanguages(query) {
  const q = String(query).trim().toLowerCase();
  if (!q) return LANGUAGES.slice();
  return LANGUAGES.filter(
    (lang) =>
      String(lang.code).toLowerCase().includes(q) ||
      String(lang.nativeName).toLowerCase().includes(q) ||
      String(lang.englishName).toLowerCase().includes(q)
  );
}

function renderLangGrid(query) {
  const grid = $("langGrid");
  const empty = $("langEmpty");
  const matches = filterLanguages(query);
  grid.innerHTML = "";
  if (matches.length === 0) {
    empty.classList.remove("hidden");
    return;
  }
  empty.classList.add("hidden");
  grid.innerHTML = matches
    .map(
      (lang) =>
        '<button type="button" class="lang-item' + (lang.code === currentLang ? " active" : "") +
        '" data-lang="' + escapeHtml(lang.code) + '">' +
        '<span class="lang-native">' + escapeHtml(lang.nativeName) + "</span>" +
        '<span class="lang-sub">' + escapeHtml(lang.englishName + " (" + lang.code + ")") + "</span>" +
        "</button>"
    )
    .join("");
}

function applyLanguage(code) {
  currentLang = hasDictionary(code) ? code : "en";
  storageSet(STORAGE_KEY_LANG, currentLang);
  const meta = getLangMeta(currentLang);
  document.documentElement.setAttribute("lang", currentLang);
  document.documentElement.setAttribute("dir", meta.rtl ? "rtl" : "ltr");
  document.title = t("windowTitle");
  $("currentLangName").textContent = meta.nativeName;
  document.querySelectorAll("[data-i18n]").forEach((el) => {
    const key = el.getAttribute("data-i18n");
    if (key) el.textContent = t(key);
  });
  document.querySelectorAll("[data-i18n-placeholder]").forEach((el) => {
    const key = el.getAttribute("data-i18n-placeholder");
    if (key) el.setAttribute("placeholder", t(key));
  });
  renderSiteSelect();
  renderSiteList();
  fitColumnsToLanguage();
  renderTasksFull();
  renderLangGrid($("langSearchInput").value);
}

function openLangModal() {
  const input = $("langSearchInput");
  input.value = "";
  renderLangGrid("");
  showModal("langModal");
  setTimeout(() => input.focus(), FOCUS_DELAY_MS);
}

function bindLanguagePicker() {
  $("langBtn").addEventListener("click", openLangModal);
  $("closeLangModalBtn").addEventListener("click", () => hideModal("langModal"));
  $("langModal").addEventListener("click", (event) => {
    if (event.target === event.currentTarget) hideModal("langModal");
  });
  $("langSearchInput").addEventListener("input", (event) => renderLangGrid(event.target.value));
  $("langGrid").addEventListener("click", (event) => {
    const item = event.target.closest(".lang-item");
    if (!item || !$("langGrid").contains(item)) return;
    applyLanguage(item.getAttribute("data-lang"));
    hideModal("langModal");
  });
}

// ---------------------------------------------------------------------------
// Key store
// ---------------------------------------------------------------------------
//
// API keys live in the platform's protected credential storage, filed under the account
// id, behind the native commands key_store_get / key_store_set / key_store_delete. The
// calls run one after another in the order they were made, so a delete followed by a
// set of the same id (an account re-created under its old id) lands in that order.

let keyStoreChain = Promise.resolve();

function keyStoreCall(command, args) {
  const call = keyStoreChain.then(() => hostInvoke(command, args));
  keyStoreChain = call.catch(() => {});
  return call;
}

function keyStoreGet(accountId) {
  return keyStoreCall("key_store_get", { accountId }).then((v) => (typeof v === "string" ? v : null));
}

function keyStoreSet(accountId, apiKey) {
  return keyStoreCall("key_store_set", { accountId, apiKey });
}

function keyStoreDelete(accountId) {
  return keyStoreCall("key_store_delete", { accountId });
}

// What the page knows the key store holds, by account id ("" for no key). Ids whose key
// has not been read yet are in keysLoading; their record's apiKey is "" until it arrives.
const storedKeys = new Map();
const keysLoading = new Set();
// Keys found in clear in an older stored list that could not be moved to the key store
// yet. They stay where they were until a move succeeds, so a failing key store never
// loses a key; no other key is ever written to local storage.
const legacyKeys = new Map();
let keysReady = Promise.resolve();

function keyStoreFailed(error) {
  const message = error && error.message ? error.message : String(error);
  if (message) showToast(message);
}

// ---------------------------------------------------------------------------
// Accounts
// ---------------------------------------------------------------------------

// Reads the stored account list. Text that is not a JSON array reads as an empty list;
// entries that are not objects with a text id, or repeat an id, are dropped; other
// members that are not text read as "". Keys still held in the list come back in
// `legacyKeys` (id -> key).
function parseStoredSites(text) {
  const result = { sites: [], legacyKeys: new Map() };
  if (typeof text !== "string" || text === "") return result;
  let data;
  try {
    data = JSON.parse(text);
  } catch (_) {
    return result;
  }
  if (!Array.isArray(data)) return result;
  const seen = new Set();
  const str = (v) => (typeof v === "string" ? v : "");
  for (const entry of data) {
    if (entry === null || typeof entry !== "object" || Array.isArray(entry)) continue;
    if (typeof entry.id !== "string" || entry.id === "" || seen.has(entry.id)) continue;
    seen.add(entry.id);
    result.sites.push({
      id: entry.id,
      name: str(entry.name),
      apiUrl: str(entry.apiUrl),
      apiKey: "",
      albumId: str(entry.albumId),
    });
    if (typeof entry.apiKey === "string" && entry.apiKey !== "") result.legacyKeys.set(entry.id, entry.apiKey);
  }
  return result;
}

// The list as stored: no apiKey, except a key from an older list not yet moved.
function storedSitesText() {
  return JSON.stringify(
    sites.map((s) => {
      const out = { id: s.id, name: s.name, apiUrl: s.apiUrl, albumId: s.albumId };
      if (legacyKeys.has(s.id)) out.apiKey = legacyKeys.get(s.id);
      return out;
    })
  );
}

function writeSitesList() {
  storageSet(STORAGE_KEY_SITES, storedSitesText());
}

function loadSites() {
  const parsed = parseStoredSites(storageGet(STORAGE_KEY_SITES));
  sites = parsed.sites;
  const active = storageGet(STORAGE_KEY_ACTIVE);
  activeSiteId = active ? active : BUILTIN_GUEST_ID;
  storedKeys.clear();
  keysLoading.clear();
  legacyKeys.clear();
  for (const s of sites) {
    if (parsed.legacyKeys.has(s.id)) {
      s.apiKey = parsed.legacyKeys.get(s.id);
      legacyKeys.set(s.id, s.apiKey);
    } else {
      keysLoading.add(s.id);
    }
  }
  keysReady = Promise.all([loadStoredKeys(), migrateLegacyKeys()]).then(() => undefined);
  return keysReady;
}

function loadStoredKeys() {
  const ids = Array.from(keysLoading);
  return Promise.all(
    ids.map((id) =>
      keyStoreGet(id).then(
        (key) => {
          if (!keysLoading.delete(id)) return; // saved or deleted meanwhile
          storedKeys.set(id, key === null ? "" : key);
          const site = sites.find((s) => s.id === id);
          if (site) site.apiKey = key === null ? "" : key;
        },
        () => {
          // Unreadable: the account shows no key; nothing is written for it.
          keysLoading.delete(id);
        }
      )
    )
  );
}

// Moves keys found in the stored list into the key store; once every move has been
// answered, the list is written back without the keys that moved.
function migrateLegacyKeys() {
  if (legacyKeys.size === 0) return Promise.resolve();
  return flushLegacyKeys();
}

function flushLegacyKeys() {
  const moves = Array.from(legacyKeys.entries()).map(([id, key]) =>
    keyStoreSet(id, key).then(
      () => {
        if (legacyKeys.get(id) !== key) return false; // replaced or deleted meanwhile
        legacyKeys.delete(id);
        storedKeys.set(id, key);
        return true;
      },
      (error) => {
        keyStoreFailed(error);
        return false;
      }
    )
  );
  return Promise.all(moves).then((results) => {
    if (results.some(Boolean)) writeSitesList();
  });
}

// Writes the key of every account whose key differs from what the key store holds.
function syncKeys() {
  const writes = [];
  for (const s of sites) {
    if (keysLoading.has(s.id) || legacyKeys.has(s.id)) continue;
    const key = s.apiKey;
    if (key === (storedKeys.has(s.id) ? storedKeys.get(s.id) : "")) continue;
    storedKeys.set(s.id, key);
    const call = key === "" ? keyStoreDelete(s.id) : keyStoreSet(s.id, key);
    writes.push(
      call.catch((error) => {
        if (storedKeys.get(s.id) === key) storedKeys.delete(s.id);
        keyStoreFailed(error);
      })
    );
  }
  if (legacyKeys.size > 0) writes.push(flushLegacyKeys());
  return Promise.all(writes).then(() => undefined);
}

// Writes the list and the active id to local storage and changed keys to the key store;
// the promise settles when the key store has answered.
function persistSites() {
  writeSitesList();
  storageSet(STORAGE_KEY_ACTIVE, activeSiteId);
  return syncKeys();
}

function saveSites() {
  const written = persistSites();
  renderSiteSelect();
  renderSiteList();
  return written;
}

function guestAccount() {
  return { id: BUILTIN_GUEST_ID, name: t("guestAccountName"), isGuest: true };
}

function getActiveSite() {
  if (activeSiteId !== BUILTIN_GUEST_ID) {
    const site = sites.find((s) => s.id === activeSiteId);
    if (site) return { ...site };
  }
  return guestAccount();
}

function isAllowedApiUrl(text) {
  let url;
  try {
    url = new URL(String(text));
  } catch (_) {
    return false;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return false;
  const hostName = url.hostname.toLowerCase();
  return ALLOWED_DOMAINS.some((d) => hostName === d || hostName.endsWith("." + d));
}

function updateGuestNotice() {
  $("guestNoticeBar").classList.toggle("hidden", !getActiveSite().isGuest);
}

function renderSiteSelect() {
  const select = $("siteSelect");
  select.textContent = "";
  const known = sites.some((s) => s.id === activeSiteId);
  if (activeSiteId === BUILTIN_GUEST_ID || !known) activeSiteId = BUILTIN_GUEST_ID;
  const guest = document.createElement("option");
  guest.value = BUILTIN_GUEST_ID;
  guest.textContent = t("guestAccountName");
  select.appendChild(guest);
  for (const s of sites) {
    const option = document.createElement("option");
    option.value = s.id;
    option.textContent = s.name;
    select.appendChild(option);
  }
  select.value = activeSiteId;
  updateGuestNotice();
}

function renderSiteList() {
  const parts = [
    '<div class="site-item site-item-builtin"><div class="site-item-info">' +
      '<div class="site-item-name">' + escapeHtml(t("guestAccountName")) + "</div>" +
      '<div class="site-item-sub">' + escapeHtml(t("guestReadonlyHint")) + "</div>" +
      "</div></div>",
  ];
  for (const s of sites) {
    parts.push(
      '<div class="site-item"><div class="site-item-info">' +
        '<div class="site-item-name">' + escapeHtml(s.name) + "</div>" +
        '<div class="site-item-sub ltr-text">' + escapeHtml(s.apiUrl) + "</div>" +
        '</div><div class="site-item-actions">' +
        '<button type="button" class="btn btn-secondary" data-edit="' + escapeHtml(s.id) + '">' +
        escapeHtml(t("edit")) + "</button>" +
        '<button type="button" class="btn btn-secondary" data-del="' + escapeHtml(s.id) + '">' +
        escapeHtml(t("delete")) + "</button>" +
        "</div></div>"
    );
  }
  $("siteList").innerHTML = parts.join("");
}

function resetSiteForm() {
  for (const id of ["editSiteId", "siteName", "siteApiUrl", "siteApiKey", "siteAlbumId"]) $(id).value = "";
}

async function editSite(id) {
  await keysReady;
  const site = sites.find((s) => s.id === id);
  if (!site) return;
  $("editSiteId").value = site.id;
  $("siteName").value = site.name;
  $("siteApiUrl").value = site.apiUrl;
  $("siteApiKey").value = site.apiKey;
  $("siteAlbumId").value = site.albumId || "";
}

// Puts a record in place of the account with its id, or appends it, and makes it active.
function upsertSite(record) {
  keysLoading.delete(record.id);
  legacyKeys.delete(record.id);
  const index = sites.findIndex((s) => s.id === record.id);
  if (index >= 0) sites[index] = record;
  else sites.push(record);
  activeSiteId = record.id;
}

// Removes an account and its key; the guest account becomes active if it was active.
function removeSite(id) {
  const index = sites.findIndex((s) => s.id === id);
  if (index < 0) return false;
  sites.splice(index, 1);
  keysLoading.delete(id);
  legacyKeys.delete(id);
  storedKeys.delete(id);
  keyStoreDelete(id).catch(keyStoreFailed);
  if (activeSiteId === id) activeSiteId = BUILTIN_GUEST_ID;
  return true;
}

function deleteSite(id) {
  if (removeSite(id)) saveSites();
}

function onSiteListClick(event) {
  const edit = event.target.closest("[data-edit]");
  if (edit) {
    editSite(edit.getAttribute("data-edit"));
    return;
  }
  const del = event.target.closest("[data-del]");
  if (del) deleteSite(del.getAttribute("data-del"));
}

// Called after the form's own constraint test has passed.
function onSiteFormSubmit(event) {
  event.preventDefault();
  const apiUrl = $("siteApiUrl").value.trim();
  if (!isAllowedApiUrl(apiUrl)) {
    window.alert(t("alertInvalidApiUrl"));
    return;
  }
  const id = $("editSiteId").value || newId();
  const record = {
    id,
    name: $("siteName").value.trim(),
    apiUrl,
    apiKey: $("siteApiKey").value.trim(),
    albumId: $("siteAlbumId").value.trim(),
  };
  upsertSite(record);
  saveSites();
  resetSiteForm();
  showToast(t("toastSiteSaved"));
}

function onSiteSelectChange(event) {
  activeSiteId = event.target.value;
  saveSites();
}

function bindAccounts() {
  const openHome = () => openExternal(SERVICE_HOME_URL);
  const brand = $("brandHomeBtn");
  brand.title = SERVICE_HOME_URL;
  brand.addEventListener("click", openHome);
  brand.addEventListener("keydown", onActivationKey(openHome));
  $("buyPlanBtn").addEventListener("click", () => openExternal(SERVICE_PLANS_URL));

  $("siteSelect").addEventListener("change", onSiteSelectChange);
  $("manageSitesBtn").addEventListener("click", () => showModal("siteModal"));
  $("closeModalBtn").addEventListener("click", () => hideModal("siteModal"));
  $("siteList").addEventListener("click", onSiteListClick);
  $("siteForm").addEventListener("submit", onSiteFormSubmit);
  $("resetFormBtn").addEventListener("click", resetSiteForm);
  $("importTokenBtn").addEventListener("click", importConfigToken);
  $("exportTokenBtn").addEventListener("click", exportConfigToken);
}

// ---------------------------------------------------------------------------
// Config tokens
// ---------------------------------------------------------------------------
//
// A token is the Base64 text of the UTF-8 bytes of the compact JSON object
// {"name", "apiUrl", "apiKey", "albumId"}, in that order.

function encodeConfigToken(site) {
  const json = JSON.stringify({
    name: site.name,
    apiUrl: site.apiUrl,
    apiKey: site.apiKey,
    albumId: site.albumId || "",
  });
  const bytes = new TextEncoder().encode(json);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

// Returns {name, apiUrl, apiKey, albumId} or null for a token that is not forgiving
// Base64, not strict UTF-8, not a JSON object, or lacks a non-empty text apiUrl or apiKey.
// name and albumId, when present and not null, must be text as well.
function decodeConfigToken(text) {
  let binary;
  try {
    binary = atob(String(text));
  } catch (_) {
    return null;
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  let json;
  try {
    json = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch (_) {
    return null;
  }
  let data;
  try {
    data = JSON.parse(json);
  } catch (_) {
    return null;
  }
  if (data === null || typeof data !== "object" || Array.isArray(data)) return null;
  const optionalText = (v) => v === undefined || v === null || typeof v === "string";
  if (typeof data.apiUrl !== "string" || data.apiUrl === "") return null;
  if (typeof data.apiKey !== "string" || data.apiKey === "") return null;
  if (!optionalText(data.name) || !optionalText(data.albumId)) return null;
  return {
    name: data.name || "",
    apiUrl: data.apiUrl,
    apiKey: data.apiKey,
    albumId: data.albumId || "",
  };
}

// A new account from a decoded token: a fresh id; the default name when it has none.
function siteFromToken(token) {
  return {
    id: newId(),
    name: token.name !== "" ? token.name : t("importedSiteDefaultName"),
    apiUrl: token.apiUrl,
    apiKey: token.apiKey,
    albumId: token.albumId,
  };
}

function writeClipboardText(text) {
  if (navigator.clipboard && typeof navigator.clipboard.writeText === "function") {
    return navigator.clipboard.writeText(text);
  }
  return Promise.reject(new Error("clipboard unavailable"));
}

async function exportConfigToken() {
  if (getActiveSite().isGuest) {
    showToast(t("toastGuestNoExport"));
    return;
  }
  // The clipboard takes text only while the click is being handled, so the token is
  // written at once unless the account's key is still being read.
  if (keysLoading.has(activeSiteId)) await keysReady;
  const site = getActiveSite();
  if (site.isGuest) {
    showToast(t("toastGuestNoExport"));
    return;
  }
  try {
    await writeClipboardText(encodeConfigToken(site));
  } catch (_) {
    return;
  }
  showToast(t("toastTokenCopied"));
}

function importConfigToken() {
  const input = $("configTokenInput");
  const text = input.value.trim();
  if (!text) return;
  const token = decodeConfigToken(text);
  if (!token) {
    showToast(t("toastTokenInvalid"));
    return;
  }
  if (!isAllowedApiUrl(token.apiUrl)) {
    window.alert(t("alertInvalidApiUrl"));
    return;
  }
  upsertSite(siteFromToken(token));
  saveSites();
  input.value = "";
  showToast(t("toastTokenImported"));
}

// ---------------------------------------------------------------------------
// Upload table
// ---------------------------------------------------------------------------

const EAGER_THUMB_BUDGET = 10;
const LAZY_THUMB_MARGIN = "220px 0px 220px 0px";
const LAZY_THUMB_THRESHOLD = 0.01;
const PREVIEW_SIZE = 192;
const PREVIEW_GAP = 8;
const PREVIEW_MARGIN = 10;
const PREVIEW_HIDE_DELAY_MS = 150;

const ACTION_BUTTON_IDS = Object.freeze([
  "copyVerticalBtn",
  "copyHorizontalBtn",
  "copyCustomBtn",
  "exportTxtBtn",
  "exportVerticalXlsxBtn",
  "exportHorizontalXlsxBtn",
]);

const STATUS_BADGES = Object.freeze({
  wait: { cls: "badge-wait", key: "statusWait" },
  uploading: { cls: "badge-ing", key: "statusUploading" },
  ok: { cls: "badge-ok", key: "statusOk" },
  err: { cls: "badge-err", key: "statusErr" },
});

let eagerThumbCount = 0;
let thumbObserver = null;
let previewHideTimer = null;
let previewTarget = "";

function statusBadgeHtml(status) {
  const badge = STATUS_BADGES[status] || STATUS_BADGES.wait;
  return '<span class="badge ' + badge.cls + '">' + escapeHtml(t(badge.key)) + "</span>";
}

function copyButtonHtml(taskId) {
  return (
    '<button type="button" class="btn btn-secondary" data-copy="' + escapeHtml(taskId) + '">' +
    escapeHtml(t("copy")) + "</button>"
  );
}

// The Status, Thumbnail and Action columns are as wide as style.css makes them, or wider where
// the current language needs it: each column gets the width of the widest text it can show
// (its header, every status badge, the Copy button) as a custom property on the table's header,
// and the style sheet takes the larger of that and the column's own width. Nothing here touches
// the rows: the texts are measured on canvases of a document of their own (a canvas of the page
// would first bring the style of the whole page, every row, up to date), in the fonts and with
// the paddings and borders the page gives them, which are the same in every language and are
// read from the page once.
const FITTED_COLUMNS = Object.freeze([
  {
    property: "--col-status-fit",
    header: "th.col-status",
    box: "badge",
    texts: () => Object.values(STATUS_BADGES).map((badge) => t(badge.key)),
  },
  { property: "--col-thumb-fit", header: "th.col-thumb-cell", box: null, texts: () => [] },
  { property: "--col-action-fit", header: "th.col-action", box: "button", texts: () => [t("copy")] },
]);

let fitBoxes = null;

// A canvas measuring in an element's font, and the room the element's box takes around its text.
function textBoxOf(el, measuringDocument) {
  const s = getComputedStyle(el);
  const px = (value) => parseFloat(value) || 0;
  const canvas = measuringDocument.createElement("canvas").getContext("2d");
  canvas.font = [s.fontStyle, s.fontWeight, s.fontSize, s.fontFamily].join(" ");
  return {
    canvas,
    around: px(s.paddingLeft) + px(s.paddingRight) + px(s.borderLeftWidth) + px(s.borderRightWidth),
  };
}

function readFitBoxes(table) {
  const measuringDocument = document.implementation.createHTMLDocument("");
  const probe = document.createElement("div");
  probe.className = "col-measure";
  probe.setAttribute("aria-hidden", "true");
  probe.innerHTML = statusBadgeHtml("wait") + copyButtonHtml("");
  document.body.appendChild(probe);
  const boxes = {
    badge: textBoxOf(probe.children[0], measuringDocument),
    button: textBoxOf(probe.children[1], measuringDocument),
    // Header and body cells of a column have the same padding.
    headers: FITTED_COLUMNS.map((column) => textBoxOf(table.querySelector(column.header), measuringDocument)),
  };
  probe.remove();
  return boxes;
}

function fitColumnsToLanguage() {
  const table = $("resultBody").parentElement;
  if (fitBoxes === null) fitBoxes = readFitBoxes(table);
  const measure = (box, text) => box.canvas.measureText(text).width + box.around;
  FITTED_COLUMNS.forEach((column, i) => {
    const header = fitBoxes.headers[i];
    const cells = column.box ? column.texts().map((text) => measure(fitBoxes[column.box], text) + header.around) : [];
    const widest = Math.max(measure(header, table.querySelector(column.header).textContent), ...cells);
    table.tHead.style.setProperty(column.property, Math.ceil(widest) + "px");
  });
}

function thumbCellHtml(task) {
  if (task.status !== "ok") return '<div class="thumb-box thumb-empty"></div>';
  const image = isWebUrl(task.thumbUrl)
    ? '<img data-src="' + escapeHtml(task.thumbUrl) + '" alt="' + escapeHtml(task.fileName) + '" loading="lazy">'
    : "";
  return (
    '<div class="thumb-box" title="' + escapeHtml(t("thumbOpenTitle")) + '" data-viewer="' +
    escapeHtml(task.urlViewer) + '" data-thumb="' + escapeHtml(task.thumbUrl) + '">' + image + "</div>"
  );
}

function detailHtml(task) {
  if (task.status !== "ok") {
    return task.error ? '<span class="detail-error">' + escapeHtml(task.error) + "</span>" : "";
  }
  const output = getFormattedOutput(task);
  if ((currentFormat === "viewer" || currentFormat === "direct") && isWebUrl(output)) {
    return '<a href="' + escapeHtml(output) + '" target="_blank" rel="noopener noreferrer">' + escapeHtml(output) + "</a>";
  }
  return '<span class="detail-code">' + escapeHtml(output) + "</span>";
}

// Sets a cell's markup unless it already holds it: most changes of a task touch one or two of
// its cells, and the others keep their elements (and a thumbnail its loaded image).
function setCellHtml(row, index, html) {
  const held = row.cellHtml || (row.cellHtml = []);
  if (held[index] === html) return false;
  held[index] = html;
  row.cells[index].innerHTML = html;
  return true;
}

function fillTaskRowCells(row, task) {
  const cells = row.cells;
  setCellHtml(row, 2, statusBadgeHtml(task.status));
  const thumbCell = cells[3];
  thumbCell.classList.toggle("hidden", !showThumbnails);
  const thumbBuilt = setCellHtml(row, 3, showThumbnails ? thumbCellHtml(task) : "");
  const detail = cells[4];
  setCellHtml(row, 4, detailHtml(task));
  const title = task.status === "ok" ? getFormattedOutput(task) : task.error || null;
  if (title === null) detail.removeAttribute("title");
  else if (detail.title !== title) detail.title = title;
  setCellHtml(row, 5, task.status === "ok" ? copyButtonHtml(task.id) : "");
  if (showThumbnails && thumbBuilt) {
    const img = thumbCell.querySelector("img[data-src]");
    if (img) {
      img.addEventListener("error", onThumbError);
      observeThumbImg(img);
    }
  }
}

function createTaskRow(task, index) {
  const row = document.createElement("tr");
  row.id = "row-" + task.id;
  row.setAttribute("aria-rowindex", String(index + 2));
  const name = escapeHtml(task.fileName);
  row.innerHTML =
    "<td>" + (index + 1) + '</td><td class="ltr-text" title="' + name + '">' + name +
    '</td><td class="col-status"></td><td class="col-thumb col-thumb-cell"></td>' +
    '<td class="col-detail ltr-text"></td><td class="col-action"></td>';
  fillTaskRowCells(row, task);
  return row;
}

// The task's row when it is built, else null.
function rowOf(task) {
  if (rowWindow.list !== tasks) return null;
  const at = currentListing().position.get(task);
  return at >= rowWindow.first && at < rowWindow.last ? rowWindow.rows[at - rowWindow.first] : null;
}

function updateTaskRow(task) {
  const row = rowOf(task);
  if (row) fillTaskRowCells(row, task);
}

// The list as the table counts it: each listed task's position, the listed paths, and the counts
// of the summary, kept as tasks are added and change state instead of being recounted at every
// answer. Made afresh from the list when the list itself has been replaced (Clear).
let listing = { list: null, length: 0, position: new Map(), paths: new Set(), ok: 0, err: 0 };

function countStatus(counts, status, step) {
  if (status === "ok") counts.ok += step;
  else if (status === "err") counts.err += step;
}

function currentListing() {
  if (listing.list !== tasks || listing.length !== tasks.length) {
    const fresh = { list: tasks, length: tasks.length, position: new Map(), paths: new Set(), ok: 0, err: 0 };
    tasks.forEach((task, i) => {
      fresh.position.set(task, i);
      fresh.paths.add(task.filePath);
      countStatus(fresh, task.status, 1);
    });
    listing = fresh;
  }
  return listing;
}

function appendTasks(added) {
  const counted = currentListing();
  for (const task of added) {
    counted.position.set(task, tasks.length);
    counted.paths.add(task.filePath);
    tasks.push(task);
    countStatus(counted, task.status, 1);
  }
  counted.length = tasks.length;
}

// Every change of a task's state goes through here. A task of a list that has been cleared
// while it was uploading changes no count.
function setTaskStatus(task, status) {
  const counted = currentListing();
  if (counted.position.has(task)) {
    countStatus(counted, task.status, -1);
    countStatus(counted, status, 1);
  }
  task.status = status;
}

// Rows in view. The table builds rows only for the tasks in and near its visible part,
// tasks[first, last); a spacer row above them and one below stand in for the others, as high as
// the rows they replace (a row is one line of text, or one thumbnail box, high: all rows are
// equally high). A redraw, and the layout after one row changes, so cost as much with a hundred
// thousand rows as with a hundred (laying out a row costs about a millisecond), and a list of up
// to ROWS_BUILT_WHOLE is built whole. The table tells assistive technology its full size
// (aria-rowcount, and each row's aria-rowindex).
const ROWS_BUILT_WHOLE = 100;
const ROW_OVERSCAN = 20;
const ROW_SLACK = 8;

// The rows built: rows[i] is the row of tasks[first + i], for the list `list`.
let rowWindow = { list: null, first: 0, last: 0, rows: [], rowHeight: 0 };
let rowHeightGuess = 37;
let rowSpacers = null;

function spacerRows() {
  if (rowSpacers === null) {
    const make = () => {
      const row = document.createElement("tr");
      row.className = "row-spacer";
      row.setAttribute("aria-hidden", "true");
      row.innerHTML = '<td colspan="6"></td>';
      return row;
    };
    rowSpacers = { top: make(), bottom: make() };
  }
  return rowSpacers;
}

function placeSpacer(spacer, height, atStart) {
  const body = $("resultBody");
  if (height <= 0) {
    spacer.remove();
    return;
  }
  spacer.firstChild.style.height = height + "px";
  if (atStart && body.firstChild !== spacer) body.insertBefore(spacer, body.firstChild);
  if (!atStart && body.lastChild !== spacer) body.appendChild(spacer);
}

function placeSpacers() {
  const height = rowWindow.rowHeight || rowHeightGuess;
  const spacers = spacerRows();
  placeSpacer(spacers.top, rowWindow.first * height, true);
  placeSpacer(spacers.bottom, (tasks.length - rowWindow.last) * height, false);
  const table = $("resultBody").parentElement;
  const count = String(tasks.length + 1);
  if (table.getAttribute("aria-rowcount") !== count) table.setAttribute("aria-rowcount", count);
}

function buildRowRange(first, last) {
  const fragment = document.createDocumentFragment();
  const rows = [];
  for (let i = first; i < last; i++) rows.push(fragment.appendChild(createTaskRow(tasks[i], i)));
  return { fragment, rows };
}

function dropRow(row) {
  if (thumbObserver) row.querySelectorAll("img[data-src]").forEach((img) => thumbObserver.unobserve(img));
  row.remove();
}

// Builds the rows of tasks[first, last), keeping those already built.
function buildRows(first, last) {
  const body = $("resultBody");
  const old = rowWindow;
  const same = old.list === tasks;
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
  rowWindow = { list: tasks, first, last, rows, rowHeight: same ? old.rowHeight : 0 };
}

// The height of one row, from the rows built.
function measureRowHeight() {
  const rows = rowWindow.rows;
  if (rows.length === 0) return 0;
  const last = rows[rows.length - 1];
  const span = last.offsetTop + last.offsetHeight - rows[0].offsetTop;
  return span > 0 ? span / rows.length : 0;
}

// Brings the built rows in line with the visible part of the table (scrolled to `scrollTop`).
function showRowsInView(scrollTop = $("tableWrap").scrollTop, rebuild = false) {
  const count = tasks.length;
  const height = rowWindow.rowHeight || rowHeightGuess;
  const wrap = $("tableWrap");
  const top = scrollTop - $("resultBody").parentElement.tHead.offsetHeight;
  const first = Math.min(count, Math.max(0, Math.floor(top / height)));
  const last = Math.min(count, Math.max(first, Math.ceil((top + wrap.clientHeight) / height)));
  const built = rowWindow;
  const stale = rebuild || built.list !== tasks;
  const covered =
    !stale &&
    first >= (built.first === 0 ? 0 : built.first + ROW_SLACK) &&
    last <= (built.last === count ? count : built.last - ROW_SLACK);
  if (count <= ROWS_BUILT_WHOLE) {
    if (stale || built.first !== 0 || built.last !== count) buildRows(0, count);
  } else if (!covered) {
    buildRows(Math.max(0, first - ROW_OVERSCAN), Math.min(count, last + ROW_OVERSCAN));
  }
  if (rowWindow.rowHeight === 0 && rowWindow.last > rowWindow.first) {
    const measured = measureRowHeight();
    if (measured > 0) {
      rowWindow.rowHeight = measured;
      rowHeightGuess = measured;
      // Rows measured higher or lower than guessed: the rows in view may be others.
      if (Math.abs(measured - height) > 0.5) {
        showRowsInView(scrollTop);
        return;
      }
    }
  }
  placeSpacers();
}

function onTableScroll() {
  showRowsInView();
}

// Tab and Shift+Tab walk every row's controls, also those of rows not built yet: from the last
// control of the built rows, focus goes on to the next row that has one.
const ROW_CONTROLS = "a[href], button";

// Shift+Tab arrives as the key "Unidentified" (GTK's ISO_Left_Tab) but with the Tab key's code.
function isTabKey(event) {
  return event.key === "Tab" || event.code === "Tab" || event.keyCode === 9;
}

function onResultKeydown(event) {
  if (!isTabKey(event) || event.altKey || event.ctrlKey || event.metaKey) return;
  const body = $("resultBody");
  const controls = Array.from(body.querySelectorAll(ROW_CONTROLS));
  const at = controls.indexOf(document.activeElement);
  const step = event.shiftKey ? -1 : 1;
  if (at < 0 || controls[at + step]) return;
  let next = step > 0 ? rowWindow.last : rowWindow.first - 1;
  while (next >= 0 && next < tasks.length && tasks[next].status !== "ok") next += step;
  if (next < 0 || next >= tasks.length) return;
  event.preventDefault();
  const wrap = $("tableWrap");
  const height = rowWindow.rowHeight || rowHeightGuess;
  const head = $("resultBody").parentElement.tHead.offsetHeight;
  wrap.scrollTop = Math.max(0, head + next * height - (wrap.clientHeight - height) / 2);
  showRowsInView(wrap.scrollTop);
  const row = rowOf(tasks[next]);
  const inRow = row ? Array.from(row.querySelectorAll(ROW_CONTROLS)) : [];
  if (inRow.length > 0) inRow[step > 0 ? 0 : inRow.length - 1].focus();
}

function renderTasksFull() {
  if (thumbObserver) thumbObserver.disconnect();
  eagerThumbCount = 0;
  $("colThumbHeader").classList.toggle("hidden", !showThumbnails);
  hideThumbPopover();
  const wrap = $("tableWrap");
  const scrollTop = wrap.scrollTop;
  $("resultBody").textContent = "";
  rowWindow = { list: null, first: 0, last: 0, rows: [], rowHeight: 0 };
  showRowsInView(scrollTop, true);
  if (wrap.scrollTop !== scrollTop) wrap.scrollTop = scrollTop;
  updateStats();
}

function setDisabled(id, disabled) {
  const el = $(id);
  if (el.disabled !== disabled) el.disabled = disabled;
}

function updateStats() {
  const { ok, err } = currentListing();
  const total = tasks.length;
  const text = total === 0 ? t("waitingUpload") : t("statsSummary", { total, ok, err });
  const stats = $("statsText");
  if (stats.textContent !== text) stats.textContent = text;
  setDisabled("retryFailedBtn", err === 0);
  for (const id of ACTION_BUTTON_IDS) setDisabled(id, ok === 0);
  setDisabled("clearBtn", total === 0);
}

function onShowThumbChange(event) {
  showThumbnails = event.target.checked;
  storageSet(STORAGE_KEY_SHOW_THUMB, showThumbnails ? "true" : "false");
  renderTasksFull();
}

// Thumbnails

function loadThumbNow(img) {
  const src = img.getAttribute("data-src");
  img.removeAttribute("data-src");
  if (isWebUrl(src)) img.src = src;
}

function onThumbError(event) {
  event.target.classList.add("hidden");
}

function observeThumbImg(img) {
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
function placePreview(box, w, h, rtl) {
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

function cancelHideThumbPopover() {
  if (previewHideTimer !== null) clearTimeout(previewHideTimer);
  previewHideTimer = null;
}

function hideThumbPopover() {
  cancelHideThumbPopover();
  previewTarget = "";
  $("thumbPreviewPopover").classList.add("hidden");
}

function scheduleHideThumbPopover() {
  cancelHideThumbPopover();
  previewHideTimer = setTimeout(() => {
    previewHideTimer = null;
    hideThumbPopover();
  }, PREVIEW_HIDE_DELAY_MS);
}

function showThumbPopover(anchor, thumbUrl, viewerUrl) {
  // A box without a loadable thumbnail shows nothing: the preview of the box the pointer
  // came from still hides as scheduled.
  if (!isWebUrl(thumbUrl)) return;
  cancelHideThumbPopover();
  const pop = $("thumbPreviewPopover");
  previewTarget = String(viewerUrl || "");
  $("thumbPreviewImg").src = thumbUrl;
  pop.title = t("thumbOpenTitle");
  pop.classList.remove("hidden");
  const rtl = document.documentElement.getAttribute("dir") === "rtl";
  const spot = placePreview(anchor.getBoundingClientRect(), window.innerWidth, window.innerHeight, rtl);
  pop.style.left = spot.left + "px";
  pop.style.top = spot.top + "px";
}

function openPreviewTarget() {
  if (isWebUrl(previewTarget)) openExternal(previewTarget);
}

function thumbBoxOf(node) {
  const el = node instanceof Element ? node : node && node.parentElement;
  const box = el ? el.closest(".thumb-box[data-thumb]") : null;
  return box && $("resultBody").contains(box) ? box : null;
}

function onResultOver(event) {
  const box = thumbBoxOf(event.target);
  if (!box || box.contains(event.relatedTarget)) return;
  showThumbPopover(box, box.getAttribute("data-thumb"), box.getAttribute("data-viewer"));
}

function onResultOut(event) {
  const box = thumbBoxOf(event.target);
  if (!box || box.contains(event.relatedTarget)) return;
  scheduleHideThumbPopover();
}

function onResultClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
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

// ---------------------------------------------------------------------------
// Upload queue
// ---------------------------------------------------------------------------

const IMAGE_EXTENSIONS = Object.freeze(["jpg", "jpeg", "png", "gif", "webp", "bmp"]);

// How many uploads of each task have been started. A batch notes the count of each of its
// tasks when it is formed and skips a task whose count has moved on by the time a worker
// reaches it: another batch has taken that task meanwhile, so it is never uploaded twice.
const uploadStarts = new WeakMap();

// The last component of a path, splitting at both separators; the whole path when that
// component is empty.
function fileNameOf(path) {
  const text = String(path);
  const cut = Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\"));
  const name = text.slice(cut + 1);
  return name === "" ? text : name;
}

let nameCollator = null;

// Natural file-name order: the web view's default locale, primary strength, numeric runs by
// value. Under the C/POSIX locale the engine's default is the POSIX variant, whose ordering
// is byte-like and tells case apart; English collation (the root order) stands in for it
// ("und" would resolve to that same default). The sort is stable, so names that compare
// equal keep their order.
function fileNameCollator() {
  const options = { sensitivity: "base", numeric: true };
  const collator = new Intl.Collator(undefined, options);
  if (/-u(-[a-z0-9]+)*-va-posix\b/i.test(collator.resolvedOptions().locale)) {
    return new Intl.Collator("en", options);
  }
  return collator;
}

function byFileName(a, b) {
  return nameCollator.compare(a.name, b.name);
}

function namedPaths(paths) {
  if (nameCollator === null) nameCollator = fileNameCollator();
  return paths.map((path) => ({ path, name: fileNameOf(path) }));
}

function sortPathsNaturally(paths) {
  return namedPaths(paths).sort(byFileName).map((entry) => entry.path);
}

// The same order, sorted in slices (a folder may hold a hundred thousand images): runs of
// SORT_RUN sorted by the engine's stable sort, then merged pairwise, the left run first among
// equals, so the whole stays stable.
const SORT_RUN = 512;

async function sortPathsNaturallyInSlices(paths) {
  const slices = workSlices();
  let from = namedPaths(paths);
  const count = from.length;
  for (let lo = 0; lo < count; lo += SORT_RUN) {
    const run = from.slice(lo, lo + SORT_RUN).sort(byFileName);
    for (let k = 0; k < run.length; k++) from[lo + k] = run[k];
    if (slices.overdue()) await slices.pause();
  }
  let to = new Array(count);
  for (let width = SORT_RUN; width < count; width *= 2) {
    for (let lo = 0; lo < count; lo += 2 * width) {
      const mid = Math.min(lo + width, count);
      const hi = Math.min(lo + 2 * width, count);
      let i = lo;
      let j = mid;
      for (let k = lo; k < hi; k++) {
        to[k] = j >= hi || (i < mid && byFileName(from[i], from[j]) <= 0) ? from[i++] : from[j++];
        if (slices.due()) await slices.pause();
      }
    }
    [from, to] = [to, from];
  }
  return from.map((entry) => entry.path);
}

// Service answers are outside input: only http and https addresses become links or images.
function isWebUrl(text) {
  if (typeof text !== "string" || text === "") return false;
  let url;
  try {
    url = new URL(text);
  } catch (_) {
    return false;
  }
  return url.protocol === "http:" || url.protocol === "https:";
}

function isGuestSite(site) {
  return Boolean(site && (site.isGuest || site.id === BUILTIN_GUEST_ID));
}

// The active account, taken now, for a batch. While the key store has not yet answered for
// that account its record has no key, so the batch waits for the answer instead of
// uploading without one.
async function activeSiteForBatch() {
  const site = getActiveSite();
  if (site.isGuest || !keysLoading.has(site.id)) return site;
  await keysReady;
  if (storedKeys.has(site.id)) site.apiKey = storedKeys.get(site.id);
  return site;
}

function newTask(path) {
  return {
    id: newId(),
    filePath: path,
    fileName: fileNameOf(path),
    status: "wait",
    url: "",
    urlViewer: "",
    mediumUrl: "",
    thumbUrl: "",
    error: "",
  };
}

function errorText(error) {
  if (error && typeof error === "object" && "message" in error) return String(error.message);
  return String(error);
}

// Applies an upload_image answer to its task.
function applyUploadAnswer(task, answer) {
  const text = (value) => (typeof value === "string" ? value : "");
  const url = answer ? text(answer.url) : "";
  if (answer && answer.success === true && url !== "") {
    setTaskStatus(task, "ok");
    task.url = url;
    task.urlViewer = text(answer.urlViewer) || url;
    task.mediumUrl = text(answer.mediumUrl) || url;
    task.thumbUrl = text(answer.thumbUrl) || url;
    task.error = "";
  } else {
    setTaskStatus(task, "err");
    task.error = (answer && text(answer.error)) || t("toastUnknownError");
  }
}

function uploadArgs(task, site) {
  const guest = isGuestSite(site);
  return {
    filePath: task.filePath,
    apiUrl: guest ? "" : String(site.apiUrl || ""),
    apiKey: guest ? "" : String(site.apiKey || ""),
    albumId: guest || !site.albumId ? null : String(site.albumId),
    isGuest: guest,
  };
}

async function runSingleUpload(task, site) {
  uploadStarts.set(task, (uploadStarts.get(task) || 0) + 1);
  setTaskStatus(task, "uploading");
  task.error = "";
  updateTaskRow(task);
  try {
    applyUploadAnswer(task, await hostInvoke("upload_image", uploadArgs(task, site)));
  } catch (error) {
    setTaskStatus(task, "err");
    task.error = errorText(error);
  }
  updateTaskRow(task);
  updateStats();
}

async function processQueue(batch, site) {
  const list = batch.slice();
  const startsAtForming = list.map((task) => uploadStarts.get(task) || 0);
  let cursor = 0;
  const worker = async () => {
    while (cursor < list.length) {
      const index = cursor++;
      const task = list[index];
      if ((uploadStarts.get(task) || 0) !== startsAtForming[index]) continue;
      await runSingleUpload(task, site);
    }
  };
  const workers = [];
  for (let i = 0; i < Math.min(JS_CONCURRENCY, list.length); i++) workers.push(worker());
  await Promise.all(workers);
}

// Drops add their tasks one after another, each as one block of rows.
let addingTurn = Promise.resolve();

function inAddingTurn(work) {
  const turn = addingTurn.then(work);
  addingTurn = turn.catch(() => {});
  return turn;
}

// Adds a task for each sorted path that the list does not hold yet, in slices; a path this
// drop itself repeats is added again. Each slice checks against the list as it is then, so no
// two drops ever both add one path. Stops when the list is cleared meanwhile and gives back
// null: that batch never starts.
async function addNewPaths(sorted) {
  const slices = workSlices();
  const list = tasks;
  const mine = new Set();
  const added = [];
  let next = 0;
  while (next < sorted.length) {
    if (tasks !== list) return null;
    const known = currentListing().paths;
    const slice = [];
    for (; next < sorted.length && !slices.due(); next++) {
      const path = sorted[next];
      if (known.has(path) && !mine.has(path)) continue;
      mine.add(path);
      slice.push(newTask(path));
    }
    appendTasks(slice);
    for (const task of slice) added.push(task);
    showRowsInView();
    updateStats();
    if (next < sorted.length) await slices.pause();
  }
  return added;
}

async function enqueueFiles(paths) {
  const site = await activeSiteForBatch();
  let found;
  try {
    found = await hostInvoke("expand_image_paths", { paths: Array.from(paths, String) });
  } catch (error) {
    showToast(errorText(error));
    return;
  }
  const listed = Array.isArray(found) ? found.filter((p) => typeof p === "string") : [];
  const sorted = await sortPathsNaturallyInSlices(listed);
  const added = await inAddingTurn(() => addNewPaths(sorted));
  if (added === null) return;
  if (added.length === 0) {
    showToast(t("toastNoNewImages"));
    return;
  }
  await processQueue(added, site);
}

async function retryFailed() {
  const failed = tasks.filter((task) => task.status === "err");
  if (failed.length === 0) return;
  const site = await activeSiteForBatch();
  // While the key was awaited another batch may have taken a task, or Clear removed it.
  const listed = new Set(tasks);
  await processQueue(failed.filter((task) => task.status === "err" && listed.has(task)), site);
}

function clearTasks() {
  tasks = [];
  renderTasksFull();
}

// Drops and the file dialog

function onDragDrop(event) {
  if (!event || typeof event !== "object") return;
  const zone = $("dropZone");
  if (event.type === "enter" || event.type === "over") {
    zone.classList.add("drag-over");
  } else if (event.type === "leave") {
    zone.classList.remove("drag-over");
  } else if (event.type === "drop") {
    zone.classList.remove("drag-over");
    const paths = Array.isArray(event.paths) ? event.paths.filter((p) => typeof p === "string") : [];
    enqueueFiles(paths);
  }
}

async function selectFiles() {
  const h = host();
  if (!h) return;
  let chosen;
  try {
    chosen = await h.dialog.open({ multiple: true, filter: { name: "Images", extensions: IMAGE_EXTENSIONS.slice() } });
  } catch (error) {
    showToast(errorText(error));
    return;
  }
  if (chosen === null || chosen === undefined) return;
  const paths = Array.isArray(chosen) ? chosen : [chosen];
  if (paths.length > 0) enqueueFiles(paths);
}

function bindUploads() {
  const h = host();
  if (h && typeof h.onDragDrop === "function") h.onDragDrop(onDragDrop);
  $("selectFilesBtn").addEventListener("click", selectFiles);
  $("retryFailedBtn").addEventListener("click", retryFailed);
  $("clearBtn").addEventListener("click", clearTasks);
  const body = $("resultBody");
  body.addEventListener("keydown", onResultKeydown);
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

// ---------------------------------------------------------------------------
// Copy and export actions
// ---------------------------------------------------------------------------

const DEFAULT_PER_ROW = 9;
const MIN_PER_ROW = 1;
const MAX_PER_ROW = 20;

function successfulTasks() {
  return tasks.filter((task) => task.status === "ok");
}

function successfulOutputs() {
  return successfulTasks().map(getFormattedOutput);
}

function pad2(n) {
  return String(n).padStart(2, "0");
}

// Local date and time as YYYYMMDD_HHMM.
function buildTimeStamp(now) {
  const d = now instanceof Date ? now : new Date();
  return (
    String(d.getFullYear()).padStart(4, "0") + pad2(d.getMonth() + 1) + pad2(d.getDate()) + "_" +
    pad2(d.getHours()) + pad2(d.getMinutes())
  );
}

// Items per row from the number field's value: the integer of its leading digits (with an
// optional minus sign), 9 when there is none, clamped to 1..20.
function parsePerRow(value) {
  const n = parseInt(String(value), 10);
  if (Number.isNaN(n)) return DEFAULT_PER_ROW;
  return Math.min(MAX_PER_ROW, Math.max(MIN_PER_ROW, n));
}

// Puts the joined outputs on the clipboard; resolves with the count, or null when nothing
// is to be copied or the clipboard refused the text.
async function copyJoined(separator) {
  const outputs = successfulOutputs();
  if (outputs.length === 0) return null;
  try {
    await writeClipboardText(outputs.join(separator));
  } catch (_) {
    return null;
  }
  return outputs.length;
}

async function copyVertical() {
  const count = await copyJoined("\n");
  if (count !== null) showToast(t("toastCopyVertical", { count }));
}

async function copyHorizontal() {
  const count = await copyJoined("\t");
  if (count !== null) showToast(t("toastCopyHorizontal", { count }));
}

function openCustomDelimModal() {
  showModal("customDelimModal");
  setTimeout(() => {
    const input = $("customDelimInput");
    input.focus();
    input.select();
  }, FOCUS_DELAY_MS);
}

async function executeCustomCopy() {
  const delim = $("customDelimInput").value;
  const count = await copyJoined(delim);
  if (count === null) return;
  hideModal("customDelimModal");
  showToast(t("toastCopyCustom", { count, delim }));
}

async function copySingleTask(id) {
  const task = tasks.find((item) => item.id === id);
  if (!task || task.status !== "ok") return;
  try {
    await writeClipboardText(getFormattedOutput(task));
  } catch (_) {
    return;
  }
  showToast(t("toastCopySingle"));
}

function exportFailed(error) {
  showToast(t("toastExportFailed", { err: errorText(error) }));
}

// The save dialog's chosen path, or null when cancelled. Rejects when the dialog fails.
async function askSavePath(defaultName, filterName, extension) {
  const h = host();
  if (!h) throw new Error("native host is not available");
  const chosen = await h.dialog.save({ defaultName, filter: { name: filterName, extensions: [extension] } });
  return typeof chosen === "string" && chosen !== "" ? chosen : null;
}

// Both exports take the tasks that are done when they start: one that succeeds while the
// save dialog is open is not part of that export.
async function exportTxt() {
  const outputs = successfulOutputs();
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

async function runExportXlsx(mode, perRow) {
  const items = successfulTasks().map((task) => ({ fileName: task.fileName, url: getFormattedOutput(task) }));
  if (items.length === 0) return;
  const labels = {
    fileName: t("xlsxColFileName"),
    fileStem: t("xlsxColFileStem"),
    result: t("xlsxColResult"),
    imagePrefix: t("xlsxColImagePrefix"),
  };
  const isRtl = Boolean(getLangMeta(currentLang).rtl);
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

function confirmHorizontalExport() {
  const perRow = parsePerRow($("perRowInput").value);
  hideModal("horizontalModal");
  runExportXlsx("horizontal", perRow);
}

function bindCopyExport() {
  $("copyVerticalBtn").addEventListener("click", copyVertical);
  $("copyHorizontalBtn").addEventListener("click", copyHorizontal);
  $("copyCustomBtn").addEventListener("click", openCustomDelimModal);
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

  $("exportTxtBtn").addEventListener("click", exportTxt);
  $("exportVerticalXlsxBtn").addEventListener("click", () => runExportXlsx("vertical", 1));
  $("exportHorizontalXlsxBtn").addEventListener("click", () => showModal("horizontalModal"));
  $("confirmHorizontalBtn").addEventListener("click", confirmHorizontalExport);
  $("cancelHorizontalBtn").addEventListener("click", () => hideModal("horizontalModal"));
  $("closeHorizontalModalBtn").addEventListener("click", () => hideModal("horizontalModal"));
}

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

  bindAccounts();
  bindLanguagePicker();
  $("formatSelect").addEventListener("change", onFormatChange);
  $("sizeSelect").addEventListener("change", onSizeChange);
  $("showThumbToggle").addEventListener("change", onShowThumbChange);
  bindUploads();
  bindCopyExport();
  $("formatSelect").value = currentFormat;
  $("sizeSelect").value = currentSize;
  $("showThumbToggle").checked = showThumbnails;

  showVersion();
  applyLanguage(currentLang);
}

if (typeof document !== "undefined" && document.getElementById("resultBody")) {
  initApp();
}
