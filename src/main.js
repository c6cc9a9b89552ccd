// Tolva Uploader page script.
//
// Loaded after locales/i18n-data.js (I18N_LANGUAGES, I18N_LOCALES) and config/service.js
// (TOLVA_SERVICE). Everything the page needs from the native side comes from the global
// object window.tolvaHost that the shell injects. The functions in the first sections are
// free of the DOM, so they can be evaluated on their own; start-up runs only when the page's
// elements are present.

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

function openExternal(url) {
  const h = host();
  if (!h) return;
  Promise.resolve()
    .then(() => h.openUrl(url))
    .catch(() => {});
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

function onFormatChange(event) {
  const value = event.target.value;
  if (!OUTPUT_FORMATS.includes(value)) return;
  currentFormat = value;
  storageSet(STORAGE_KEY_FORMAT, value);
  renderTasksFull();
}

function onSizeChange(event) {
  const value = event.target.value;
  if (!IMAGE_SIZES.includes(value)) return;
  currentSize = value;
  storageSet(STORAGE_KEY_SIZE, value);
  renderTasksFull();
}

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
  const onKeyActivate = (handler) => (event) => {
    if (event.key === "Enter" || event.key === " " || event.key === "Spacebar") {
      event.preventDefault();
      handler();
    }
  };
  const openHome = () => openExternal(SERVICE_HOME_URL);
  const brand = $("brandHomeBtn");
  brand.title = SERVICE_HOME_URL;
  brand.addEventListener("click", openHome);
  brand.addEventListener("keydown", onKeyActivate(openHome));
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
  await keysReady;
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
// Upload table and queue
// ---------------------------------------------------------------------------

function renderTasksFull() {
  $("colThumbHeader").classList.toggle("hidden", !showThumbnails);
  $("thumbPreviewPopover").classList.add("hidden");
  $("resultBody").textContent = "";
  updateStats();
}

function updateStats() {
  let ok = 0;
  let err = 0;
  for (const task of tasks) {
    if (task.status === "ok") ok++;
    else if (task.status === "err") err++;
  }
  $("statsText").textContent =
    tasks.length === 0 ? t("waitingUpload") : t("statsSummary", { total: tasks.length, ok, err });
  $("retryFailedBtn").disabled = err === 0;
  for (const id of [
    "copyVerticalBtn",
    "copyHorizontalBtn",
    "copyCustomBtn",
    "exportTxtBtn",
    "exportVerticalXlsxBtn",
    "exportHorizontalXlsxBtn",
  ]) {
    $(id).disabled = ok === 0;
  }
  $("clearBtn").disabled = tasks.length === 0;
}

function onShowThumbChange(event) {
  showThumbnails = event.target.checked;
  storageSet(STORAGE_KEY_SHOW_THUMB, showThumbnails ? "true" : "false");
  renderTasksFull();
}

// ---------------------------------------------------------------------------
// Copy and export actions
// ---------------------------------------------------------------------------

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
  $("formatSelect").value = currentFormat;
  $("sizeSelect").value = currentSize;
  $("showThumbToggle").checked = showThumbnails;

  showVersion();
  applyLanguage(currentLang);
}

if (typeof document !== "undefined" && document.getElementById("resultBody")) {
  initApp();
}
