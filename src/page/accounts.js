"use strict";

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
    result.sites.push(withOptions({
      id: entry.id,
      name: str(entry.name),
      apiUrl: str(entry.apiUrl),
      apiKey: "",
      albumId: str(entry.albumId),
    }, parseUploadOptions(entry.options)));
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
      const options = parseUploadOptions(s.options);
      if (Object.keys(options).length > 0) out.options = options;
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
  // The rows' Account cells name the accounts as they are now, and say which are gone.
  if (accountColumnShown()) refreshRowsInView();
  return written;
}

function guestAccount() {
  return withOptions({ id: BUILTIN_GUEST_ID, name: t("guestAccountName"), isGuest: true }, { ...guestOptions });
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
      '</div><div class="site-item-actions">' +
      '<button type="button" class="btn btn-secondary" data-edit-guest="1">' + escapeHtml(t("uploadOptions")) + "</button>" +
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

const ACCOUNT_FIELD_IDS = Object.freeze(["siteName", "siteApiUrl", "siteApiKey", "siteAlbumId"]);

// The form edits either an account (all its fields) or the guest account's upload options only.
function setGuestEditing(on) {
  $("siteForm").classList.toggle("editing-guest", on);
  for (const id of [...ACCOUNT_FIELD_IDS, "siteUseNow"]) $(id).disabled = on;
}

function resetSiteForm() {
  for (const id of ["editSiteId", ...ACCOUNT_FIELD_IDS]) $(id).value = "";
  $("siteUseNow").checked = false;
  setGuestEditing(false);
  fillOptionsForm({});
}

function editGuestOptions() {
  resetSiteForm();
  $("editSiteId").value = BUILTIN_GUEST_ID;
  setGuestEditing(true);
  fillOptionsForm(guestOptions);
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
  $("siteUseNow").checked = site.id === activeSiteId;
  setGuestEditing(false);
  fillOptionsForm(site.options || {});
}

// Puts a record in place of the account with its id, or appends it; makes it active unless
// `activate` is false.
function upsertSite(record, activate = true) {
  keysLoading.delete(record.id);
  legacyKeys.delete(record.id);
  const index = sites.findIndex((s) => s.id === record.id);
  if (index >= 0) sites[index] = record;
  else sites.push(record);
  if (activate) activeSiteId = record.id;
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
  if (event.target.closest("[data-edit-guest]")) {
    editGuestOptions();
    return;
  }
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
  if ($("editSiteId").value === BUILTIN_GUEST_ID) {
    setGuestOptions(readOptionsForm());
    resetSiteForm();
    showToast(t("toastSiteSaved"));
    return;
  }
  const apiUrl = $("siteApiUrl").value.trim();
  if (!isAllowedApiUrl(apiUrl)) {
    window.alert(t("alertInvalidApiUrl"));
    return;
  }
  const id = $("editSiteId").value || newId();
  const record = withOptions({
    id,
    name: $("siteName").value.trim(),
    apiUrl,
    apiKey: $("siteApiKey").value.trim(),
    albumId: $("siteAlbumId").value.trim(),
  }, readOptionsForm());
  // Saving changes the active account only when the user asks for it.
  upsertSite(record, $("siteUseNow").checked);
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
  bindUploadOptions();
  $("exportTokenBtn").addEventListener("click", exportConfigToken);
}

// ---------------------------------------------------------------------------
// Upload options
// ---------------------------------------------------------------------------
//
// Each account, and the guest account, may carry defaults for the service's upload options:
// {expiration, nsfw, width, titleFromName, tags, description}, every member optional. They are
// stored with the accounts (the guest's under a key of their own) and never put into config
// tokens, which stay readable by every version. The options line above the table overrides the
// expiry and the adult flag for the batches started while it is set.

const EXPIRY_VALUES = Object.freeze([
  "PT5M", "PT15M", "PT30M", "PT1H", "PT3H", "PT6H", "PT12H",
  "P1D", "P2D", "P3D", "P4D", "P5D", "P6D", "P1W", "P2W", "P3W",
  "P1M", "P2M", "P3M", "P4M", "P5M", "P6M", "P1Y",
]);
const RESIZE_WIDTH_MIN = 16;
const RESIZE_WIDTH_MAX = 10000;
const EXPIRY_UNITS = Object.freeze({ TM: "minute", TH: "hour", D: "day", W: "week", M: "month", Y: "year" });

let guestOptions = {};
// The options line: {expiration: "never" or one of EXPIRY_VALUES, nsfw: true or false}; an absent
// member leaves the account's default.
let batchOptions = {};

// Stored options are outside input: only members of the right type and range are kept.
function parseUploadOptions(data) {
  const out = {};
  if (data === null || typeof data !== "object" || Array.isArray(data)) return out;
  if (EXPIRY_VALUES.includes(data.expiration)) out.expiration = data.expiration;
  if (data.nsfw === true) out.nsfw = true;
  if (Number.isInteger(data.width) && data.width >= RESIZE_WIDTH_MIN && data.width <= RESIZE_WIDTH_MAX) {
    out.width = data.width;
  }
  if (data.titleFromName === true) out.titleFromName = true;
  for (const key of ["tags", "description"]) {
    if (typeof data[key] === "string" && data[key].trim() !== "") out[key] = data[key].trim();
  }
  return out;
}

// An account record with its upload options, which it carries only when any is set.
function withOptions(record, options) {
  if (Object.keys(options).length > 0) record.options = options;
  return record;
}

function parseBatchOptions(data) {
  const out = {};
  if (data === null || typeof data !== "object" || Array.isArray(data)) return out;
  if (data.expiration === "never" || EXPIRY_VALUES.includes(data.expiration)) out.expiration = data.expiration;
  if (typeof data.nsfw === "boolean") out.nsfw = data.nsfw;
  return out;
}

function readStoredJson(key) {
  try {
    return JSON.parse(storageGet(key) || "null");
  } catch (_) {
    return null;
  }
}

function loadUploadOptions() {
  guestOptions = parseUploadOptions(readStoredJson(STORAGE_KEY_GUEST_OPTIONS));
  batchOptions = parseBatchOptions(readStoredJson(STORAGE_KEY_BATCH_OPTIONS));
}

function setGuestOptions(options) {
  guestOptions = parseUploadOptions(options);
  storageSet(STORAGE_KEY_GUEST_OPTIONS, JSON.stringify(guestOptions));
}

function setBatchOptions(options) {
  batchOptions = parseBatchOptions(options);
  storageSet(STORAGE_KEY_BATCH_OPTIONS, JSON.stringify(batchOptions));
}

// The options a batch uploads with: the account's defaults, the line's choices over them.
function batchUploadOptions(site, line = batchOptions) {
  const options = parseUploadOptions(site && site.options);
  if (line.expiration === "never") delete options.expiration;
  else if (line.expiration) options.expiration = line.expiration;
  if (typeof line.nsfw === "boolean") options.nsfw = line.nsfw;
  return options;
}

// The `options` member of one upload_image call, or null when no option is set (the request is
// then what it is without options). The title is the file's name without its extension.
function uploadOptionsFor(task, options) {
  const out = {};
  if (options.expiration) out.expiration = options.expiration;
  if (typeof options.nsfw === "boolean") out.nsfw = options.nsfw;
  if (options.width) out.width = options.width;
  if (options.titleFromName) {
    const title = stripExtension(task.fileName);
    if (title !== "") out.title = title;
  }
  if (options.tags) out.tags = options.tags;
  if (options.description) out.description = options.description;
  return Object.keys(out).length > 0 ? out : null;
}

// "5 minutes", "1 year"... in the page's language.
function expiryLabel(value) {
  const match = /^P(T?)(\d+)([MHDWY])$/.exec(value);
  if (!match) return value;
  const unit = EXPIRY_UNITS[match[1] + match[3]];
  const format = numberFormatFor("expiry " + unit, { style: "unit", unit, unitDisplay: "long" });
  return format.format(Number(match[2]));
}

// Fills a select with `first` ([value, text] pairs) and then every expiry.
function fillExpirySelect(select, first) {
  const value = select.value;
  select.textContent = "";
  const add = (v, text) => {
    const option = document.createElement("option");
    option.value = v;
    option.textContent = text;
    select.appendChild(option);
  };
  for (const [v, text] of first) add(v, text);
  for (const v of EXPIRY_VALUES) add(v, expiryLabel(v));
  select.value = value;
  if (select.selectedIndex < 0) select.selectedIndex = 0;
}

function renderUploadOptionChoices() {
  fillExpirySelect($("optExpirySelect"), [["", t("optNever")]]);
  fillExpirySelect($("batchExpirySelect"), [["", t("optAccountDefault")], ["never", t("optNever")]]);
  $("batchExpirySelect").value = batchOptions.expiration || "";
  $("batchNsfwSelect").value = typeof batchOptions.nsfw === "boolean" ? String(batchOptions.nsfw) : "";
}

function fillOptionsForm(options) {
  $("optExpirySelect").value = options.expiration || "";
  $("optNsfwCheck").checked = options.nsfw === true;
  $("optWidthInput").value = options.width ? String(options.width) : "";
  $("optTitleFromNameCheck").checked = options.titleFromName === true;
  $("optTagsInput").value = options.tags || "";
  $("optDescriptionInput").value = options.description || "";
}

// The form's number input keeps the width within its range before the form is submitted.
function readOptionsForm() {
  const width = $("optWidthInput").value.trim();
  return parseUploadOptions({
    expiration: $("optExpirySelect").value,
    nsfw: $("optNsfwCheck").checked,
    width: width === "" ? undefined : Number(width),
    titleFromName: $("optTitleFromNameCheck").checked,
    tags: $("optTagsInput").value,
    description: $("optDescriptionInput").value,
  });
}

function onBatchOptionsChange() {
  const expiration = $("batchExpirySelect").value;
  const nsfw = $("batchNsfwSelect").value;
  setBatchOptions({
    expiration: expiration === "" ? undefined : expiration,
    nsfw: nsfw === "" ? undefined : nsfw === "true",
  });
}

function bindUploadOptions() {
  loadUploadOptions();
  $("batchExpirySelect").addEventListener("change", onBatchOptionsChange);
  $("batchNsfwSelect").addEventListener("change", onBatchOptionsChange);
  const keep = $("keepLocationToggle");
  keepLocation = storageGet(STORAGE_KEY_KEEP_LOCATION) === "true";
  keep.checked = keepLocation;
  keep.addEventListener("change", () => {
    keepLocation = keep.checked;
    storageSet(STORAGE_KEY_KEEP_LOCATION, String(keepLocation));
  });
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
