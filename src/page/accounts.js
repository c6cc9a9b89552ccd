import {
  $, ALLOWED_DOMAINS, BUILTIN_GUEST_ID, SERVICE_HOME_URL, SERVICE_PLANS_URL, STORAGE_KEY_ACTIVE,
  STORAGE_KEY_BATCH_OPTIONS, STORAGE_KEY_GUEST_NOTICE_CLOSED, STORAGE_KEY_GUEST_OPTIONS,
  STORAGE_KEY_KEEP_LOCATION, STORAGE_KEY_SITES, hasOwn, hideModal, hostInvoke, newId,
  onActivationKey, openExternal, showModal, showToast, storageGet, storageSet,
} from "./base.js";
import { escapeHtml, stripExtension } from "./formats.js";
import { currentLang, t } from "./i18n.js";
import { accountColumnShown, numberFormatFor, refreshRowsInView } from "./table.js";

// ---------------------------------------------------------------------------
// Key store
// ---------------------------------------------------------------------------

// Stored accounts in display order (each with id, name, apiUrl, apiKey, albumId) and the
// active account's id, which may name an account that no longer exists. Changed only here.
export let sites = [];
export let activeSiteId = BUILTIN_GUEST_ID;
export function setSites(value) {
  sites = value;
  return value;
}
export function setActiveSiteId(value) {
  activeSiteId = value;
  return value;
}
// Whether uploads keep the location tags of their photos (the native side removes them unless).
export let keepLocation = false;
export function setKeepLocation(value) {
  keepLocation = value;
  return value;
}

//
// API keys live in the platform's protected credential storage, filed under the account
// id, behind the native commands key_store_get / key_store_set / key_store_delete. The
// calls run one after another in the order they were made, so a delete followed by a
// set of the same id (an account re-created under its old id) lands in that order.

export let keyStoreChain = Promise.resolve();

export function keyStoreCall(command, args) {
  const call = keyStoreChain.then(() => hostInvoke(command, args));
  keyStoreChain = call.catch(() => {});
  return call;
}

export function keyStoreGet(accountId) {
  return keyStoreCall("key_store_get", { accountId }).then((v) => (typeof v === "string" ? v : null));
}

export function keyStoreSet(accountId, apiKey) {
  return keyStoreCall("key_store_set", { accountId, apiKey });
}

export function keyStoreDelete(accountId) {
  return keyStoreCall("key_store_delete", { accountId });
}

// What the page knows the key store holds, by account id ("" for no key). Ids whose key
// has not been read yet are in keysLoading; their record's apiKey is "" until it arrives.
export const storedKeys = new Map();
export const keysLoading = new Set();
// Keys found in clear in an older stored list that could not be moved to the key store
// yet. They stay where they were until a move succeeds, so a failing key store never
// loses a key; no other key is ever written to local storage.
export const legacyKeys = new Map();
export let keysReady = Promise.resolve();

// Resolves once the key store has answered for account `id` (at once when it has).
export async function keysReadFor(id) {
  if (keysLoading.has(id)) await keysReady;
}

// `site` with its key: while the key store has not yet answered for that account its record has
// no key, so this waits for the answer.
export async function withKeyRead(site) {
  if (site.isGuest || !keysLoading.has(site.id)) return site;
  await keysReady;
  if (storedKeys.has(site.id)) site.apiKey = storedKeys.get(site.id);
  return site;
}

export function keyStoreFailed(error) {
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
export function parseStoredSites(text) {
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
export function storedSitesText() {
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

export function writeSitesList() {
  storageSet(STORAGE_KEY_SITES, storedSitesText());
}

export function loadSites() {
  const parsed = parseStoredSites(storageGet(STORAGE_KEY_SITES));
  setSites(parsed.sites);
  const active = storageGet(STORAGE_KEY_ACTIVE);
  setActiveSiteId(active ? active : BUILTIN_GUEST_ID);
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

export function loadStoredKeys() {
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
export function migrateLegacyKeys() {
  if (legacyKeys.size === 0) return Promise.resolve();
  return flushLegacyKeys();
}

export function flushLegacyKeys() {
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
export function syncKeys() {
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
export function persistSites() {
  writeSitesList();
  storageSet(STORAGE_KEY_ACTIVE, activeSiteId);
  return syncKeys();
}

export function saveSites() {
  const written = persistSites();
  renderSiteSelect();
  renderSiteList();
  // The rows' Account cells name the accounts as they are now, and say which are gone.
  if (accountColumnShown()) refreshRowsInView();
  return written;
}

export function guestAccount() {
  return withOptions({ id: BUILTIN_GUEST_ID, name: t("guestAccountName"), isGuest: true }, { ...guestOptions });
}

export function getActiveSite() {
  if (activeSiteId !== BUILTIN_GUEST_ID) {
    const site = sites.find((s) => s.id === activeSiteId);
    if (site) return { ...site };
  }
  return guestAccount();
}

export function isAllowedApiUrl(text) {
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

// The guest's notice shows while the guest account is active, until the user closes it once.
export function updateGuestNotice() {
  const dismissed = storageGet(STORAGE_KEY_GUEST_NOTICE_CLOSED) === "true";
  $("guestNoticeBar").classList.toggle("hidden", dismissed || !getActiveSite().isGuest);
}

export function closeGuestNotice() {
  storageSet(STORAGE_KEY_GUEST_NOTICE_CLOSED, "true");
  updateGuestNotice();
  // Its button is gone with it; the keyboard goes on from the first control after it.
  $("formatSelect").focus();
}

export function renderSiteSelect() {
  const select = $("siteSelect");
  select.textContent = "";
  const known = sites.some((s) => s.id === activeSiteId);
  if (activeSiteId === BUILTIN_GUEST_ID || !known) setActiveSiteId(BUILTIN_GUEST_ID);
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
  renderBatchExpiryChoices();
}

export function renderSiteList() {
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

export const ACCOUNT_FIELD_IDS = Object.freeze(["siteName", "siteApiUrl", "siteApiKey", "siteAlbumId"]);

// The form edits either an account (all its fields) or the guest account's upload options only.
export function setGuestEditing(on) {
  $("siteForm").classList.toggle("editing-guest", on);
  for (const id of [...ACCOUNT_FIELD_IDS, "siteUseNow"]) $(id).disabled = on;
}

// The form's heading names what it edits: a new account, or the account being edited.
export function siteFormTitle(editId) {
  if (editId === BUILTIN_GUEST_ID) return t("siteFormEdit", { name: t("guestAccountName") });
  const site = editId ? sites.find((s) => s.id === editId) : null;
  return site ? t("siteFormEdit", { name: site.name }) : t("siteFormNew");
}

export function renderSiteFormTitle() {
  $("siteFormTitle").textContent = siteFormTitle($("editSiteId").value);
}

// Messages about single fields, each shown under its field and named as its description.
export const FIELD_PROBLEMS = Object.freeze({
  siteName: "siteNameProblem",
  siteApiUrl: "siteApiUrlProblem",
  siteApiKey: "siteApiKeyProblem",
  configTokenInput: "configTokenProblem",
});

export function showFieldProblem(fieldId, text) {
  const box = $(FIELD_PROBLEMS[fieldId]);
  box.textContent = text || "";
  box.classList.toggle("hidden", !text);
  if (text) $(fieldId).setAttribute("aria-invalid", "true");
  else $(fieldId).removeAttribute("aria-invalid");
}

export function clearFieldProblems() {
  for (const id of Object.keys(FIELD_PROBLEMS)) showFieldProblem(id, "");
}

// What is wrong with an address for the API: it must be an http(s) address on one of the
// service's hosts, which the message names.
export function apiUrlProblem(text) {
  if (isAllowedApiUrl(text)) return "";
  let hosts;
  try {
    hosts = new Intl.ListFormat(currentLang, { type: "disjunction" }).format(ALLOWED_DOMAINS);
  } catch (_) {
    hosts = ALLOWED_DOMAINS.join(", ");
  }
  return t("apiUrlHosts", { hosts });
}

// The problems of the account form's fields, by field id (empty when it can be saved): an
// address off the service's hosts, a key of blanks. (A name of blanks is saved as the empty
// name; the form's own test refuses empty fields.)
export function siteFormProblems(values) {
  const problems = {};
  const url = apiUrlProblem(values.apiUrl);
  if (url) problems.siteApiUrl = url;
  if (!values.apiKey) problems.siteApiKey = t("fieldRequired");
  return problems;
}

export function resetSiteForm() {
  for (const id of ["editSiteId", ...ACCOUNT_FIELD_IDS]) $(id).value = "";
  $("siteUseNow").checked = false;
  setGuestEditing(false);
  renderFormExpiryChoices();
  fillOptionsForm({});
  clearFieldProblems();
  renderSiteFormTitle();
}

export function editGuestOptions() {
  resetSiteForm();
  $("editSiteId").value = BUILTIN_GUEST_ID;
  setGuestEditing(true);
  renderFormExpiryChoices();
  fillOptionsForm(guestOptions);
  renderSiteFormTitle();
}

export async function editSite(id) {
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
  renderFormExpiryChoices();
  fillOptionsForm(site.options || {});
  clearFieldProblems();
  renderSiteFormTitle();
}

// Puts a record in place of the account with its id, or appends it; makes it active unless
// `activate` is false.
export function upsertSite(record, activate = true) {
  keysLoading.delete(record.id);
  legacyKeys.delete(record.id);
  const index = sites.findIndex((s) => s.id === record.id);
  if (index >= 0) sites[index] = record;
  else sites.push(record);
  if (activate) setActiveSiteId(record.id);
}

// Removes an account and its key; the guest account becomes active if it was active.
export function removeSite(id) {
  const index = sites.findIndex((s) => s.id === id);
  if (index < 0) return false;
  sites.splice(index, 1);
  keysLoading.delete(id);
  legacyKeys.delete(id);
  storedKeys.delete(id);
  keyStoreDelete(id).catch(keyStoreFailed);
  if (activeSiteId === id) setActiveSiteId(BUILTIN_GUEST_ID);
  return true;
}

export function deleteSite(id) {
  if (removeSite(id)) saveSites();
}

// Delete asks first: the account and its key are gone for good once confirmed.
export let siteToDelete = null;

export function askDeleteSite(id) {
  const site = sites.find((s) => s.id === id);
  if (!site) return;
  siteToDelete = id;
  $("siteDeleteDesc").textContent = t("siteDeleteConfirm", { name: site.name });
  showModal("siteDeleteModal");
}

export function confirmDeleteSite() {
  const id = siteToDelete;
  siteToDelete = null;
  hideModal("siteDeleteModal");
  if (id === null) return;
  deleteSite(id);
  if ($("editSiteId").value === id) resetSiteForm();
  // The list was drawn anew: the keyboard goes on in the form.
  $("siteName").focus();
}

export function cancelDeleteSite() {
  siteToDelete = null;
  hideModal("siteDeleteModal");
}

export function onSiteListClick(event) {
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
  if (del) askDeleteSite(del.getAttribute("data-del"));
}

// The form's own constraint test found a field it refuses (a required one left empty, a width
// out of range): the message goes under the field, in the page's language where it is ours.
export function onSiteFieldInvalid(event) {
  const field = event.target;
  if (!hasOwn(FIELD_PROBLEMS, field.id)) return;
  event.preventDefault();
  if (field.id === "siteApiUrl" && !field.validity.valueMissing) showFieldProblem(field.id, apiUrlProblem(field.value.trim()));
  else showFieldProblem(field.id, t("fieldRequired"));
}

export function onSiteFieldInput(event) {
  if (hasOwn(FIELD_PROBLEMS, event.target.id)) showFieldProblem(event.target.id, "");
}

// Called after the form's own constraint test has passed.
export function onSiteFormSubmit(event) {
  event.preventDefault();
  if ($("editSiteId").value === BUILTIN_GUEST_ID) {
    setGuestOptions(readOptionsForm());
    resetSiteForm();
    showToast(t("toastSiteSaved"));
    return;
  }
  const apiUrl = $("siteApiUrl").value.trim();
  const problems = siteFormProblems({ name: $("siteName").value.trim(), apiUrl, apiKey: $("siteApiKey").value.trim() });
  clearFieldProblems();
  const wrong = Object.keys(problems);
  if (wrong.length > 0) {
    for (const id of wrong) showFieldProblem(id, problems[id]);
    $(wrong[0]).focus();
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

export function onSiteSelectChange(event) {
  setActiveSiteId(event.target.value);
  saveSites();
}

export function bindAccounts() {
  const openHome = () => openExternal(SERVICE_HOME_URL);
  const brand = $("brandHomeBtn");
  brand.title = SERVICE_HOME_URL;
  brand.addEventListener("click", openHome);
  brand.addEventListener("keydown", onActivationKey(openHome));
  $("buyPlanBtn").addEventListener("click", () => openExternal(SERVICE_PLANS_URL));

  $("siteSelect").addEventListener("change", onSiteSelectChange);
  $("guestNoticeClose").addEventListener("click", closeGuestNotice);
  $("manageSitesBtn").addEventListener("click", () => showModal("siteModal"));
  $("closeModalBtn").addEventListener("click", () => hideModal("siteModal"));
  $("siteList").addEventListener("click", onSiteListClick);
  $("siteForm").addEventListener("submit", onSiteFormSubmit);
  $("siteForm").addEventListener("invalid", onSiteFieldInvalid, true);
  $("siteForm").addEventListener("input", onSiteFieldInput);
  $("configTokenInput").addEventListener("input", onSiteFieldInput);
  $("confirmSiteDeleteBtn").addEventListener("click", confirmDeleteSite);
  $("cancelSiteDeleteBtn").addEventListener("click", cancelDeleteSite);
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

export const EXPIRY_VALUES = Object.freeze([
  "PT5M", "PT15M", "PT30M", "PT1H", "PT3H", "PT6H", "PT12H",
  "P1D", "P2D", "P3D", "P4D", "P5D", "P6D", "P1W", "P2W", "P3W",
  "P1M", "P2M", "P3M", "P4M", "P5M", "P6M", "P1Y",
]);
// Guest uploads are deleted by the service after this long whatever the request asks (the guest
// notice says so): the guest's expiry choices end there, and none is "Never".
export const GUEST_EXPIRY_LIMIT = "P3M";
export const RESIZE_WIDTH_MIN = 16;
export const RESIZE_WIDTH_MAX = 10000;
export const EXPIRY_UNITS = Object.freeze({ TM: "minute", TH: "hour", D: "day", W: "week", M: "month", Y: "year" });

export let guestOptions = {};
// The options line: {expiration: "never" or one of EXPIRY_VALUES, nsfw: true or false}; an absent
// member leaves the account's default.
export let batchOptions = {};

// Stored options are outside input: only members of the right type and range are kept.
export function parseUploadOptions(data) {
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
export function withOptions(record, options) {
  if (Object.keys(options).length > 0) record.options = options;
  return record;
}

export function parseBatchOptions(data) {
  const out = {};
  if (data === null || typeof data !== "object" || Array.isArray(data)) return out;
  if (data.expiration === "never" || EXPIRY_VALUES.includes(data.expiration)) out.expiration = data.expiration;
  if (typeof data.nsfw === "boolean") out.nsfw = data.nsfw;
  return out;
}

export function readStoredJson(key) {
  try {
    return JSON.parse(storageGet(key) || "null");
  } catch (_) {
    return null;
  }
}

export function loadUploadOptions() {
  guestOptions = parseUploadOptions(readStoredJson(STORAGE_KEY_GUEST_OPTIONS));
  batchOptions = parseBatchOptions(readStoredJson(STORAGE_KEY_BATCH_OPTIONS));
}

export function setGuestOptions(options) {
  guestOptions = parseUploadOptions(options);
  storageSet(STORAGE_KEY_GUEST_OPTIONS, JSON.stringify(guestOptions));
}

export function setBatchOptions(options) {
  batchOptions = parseBatchOptions(options);
  storageSet(STORAGE_KEY_BATCH_OPTIONS, JSON.stringify(batchOptions));
}

// The expiries offered for the guest account (up to its limit) or for an account (all).
export function expiryChoices(forGuest) {
  return forGuest ? EXPIRY_VALUES.slice(0, EXPIRY_VALUES.indexOf(GUEST_EXPIRY_LIMIT) + 1) : EXPIRY_VALUES;
}

// The options a batch uploads with: the account's defaults, the line's choices over them. For
// the guest account the line's expiry counts only within the guest's choices (a "Never" or a
// longer one chosen while an account was active leaves the guest's own default).
export function batchUploadOptions(site, line = batchOptions) {
  const options = parseUploadOptions(site && site.options);
  const offered = !(site && site.isGuest) || expiryChoices(true).includes(line.expiration);
  if (line.expiration === "never" && offered) delete options.expiration;
  else if (line.expiration && offered) options.expiration = line.expiration;
  if (typeof line.nsfw === "boolean") options.nsfw = line.nsfw;
  return options;
}

// The `options` member of one upload_image call, or null when no option is set (the request is
// then what it is without options). The title is the file's name without its extension.
export function uploadOptionsFor(task, options) {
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
export function expiryLabel(value) {
  const match = /^P(T?)(\d+)([MHDWY])$/.exec(value);
  if (!match) return value;
  const unit = EXPIRY_UNITS[match[1] + match[3]];
  const format = numberFormatFor("expiry " + unit, { style: "unit", unit, unitDisplay: "long" });
  return format.format(Number(match[2]));
}

// Fills a select with `first` ([value, text] pairs) and then the expiries `values`.
export function fillExpirySelect(select, first, values = EXPIRY_VALUES) {
  const value = select.value;
  select.textContent = "";
  const add = (v, text) => {
    const option = document.createElement("option");
    option.value = v;
    option.textContent = text;
    select.appendChild(option);
  };
  for (const [v, text] of first) add(v, text);
  for (const v of values) add(v, expiryLabel(v));
  select.value = value;
  if (select.selectedIndex < 0) select.selectedIndex = 0;
}

// The form's expiry: for an account "Never" (no expiry asked) and every expiry; for the guest
// account no expiry asked means the guest's limit, named so, and the shorter ones.
export function renderFormExpiryChoices() {
  const select = $("optExpirySelect");
  if ($("editSiteId").value === BUILTIN_GUEST_ID) {
    fillExpirySelect(select, [["", expiryLabel(GUEST_EXPIRY_LIMIT)]], expiryChoices(true).slice(0, -1));
  } else {
    fillExpirySelect(select, [["", t("optNever")]]);
  }
}

// The line's expiry follows the active account: the guest's choices while the guest is active.
export function renderBatchExpiryChoices() {
  const guest = getActiveSite().isGuest === true;
  const never = guest ? [] : [["never", t("optNever")]];
  fillExpirySelect($("batchExpirySelect"), [["", t("optAccountDefault")], ...never], expiryChoices(guest));
  $("batchExpirySelect").value = batchOptions.expiration || "";
  if ($("batchExpirySelect").selectedIndex < 0) $("batchExpirySelect").selectedIndex = 0;
}

export function renderUploadOptionChoices() {
  renderFormExpiryChoices();
  renderBatchExpiryChoices();
  $("batchNsfwSelect").value = typeof batchOptions.nsfw === "boolean" ? String(batchOptions.nsfw) : "";
}

export function fillOptionsForm(options) {
  $("optExpirySelect").value = options.expiration || "";
  if ($("optExpirySelect").selectedIndex < 0) $("optExpirySelect").selectedIndex = 0;
  $("optNsfwCheck").checked = options.nsfw === true;
  $("optWidthInput").value = options.width ? String(options.width) : "";
  $("optTitleFromNameCheck").checked = options.titleFromName === true;
  $("optTagsInput").value = options.tags || "";
  $("optDescriptionInput").value = options.description || "";
}

// The form's number input keeps the width within its range before the form is submitted.
export function readOptionsForm() {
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

export function onBatchOptionsChange() {
  const expiration = $("batchExpirySelect").value;
  const nsfw = $("batchNsfwSelect").value;
  setBatchOptions({
    expiration: expiration === "" ? undefined : expiration,
    nsfw: nsfw === "" ? undefined : nsfw === "true",
  });
}

export function bindUploadOptions() {
  loadUploadOptions();
  $("batchExpirySelect").addEventListener("change", onBatchOptionsChange);
  $("batchNsfwSelect").addEventListener("change", onBatchOptionsChange);
  const keep = $("keepLocationToggle");
  setKeepLocation(storageGet(STORAGE_KEY_KEEP_LOCATION) === "true");
  keep.checked = keepLocation;
  keep.addEventListener("change", () => {
    setKeepLocation(keep.checked);
    storageSet(STORAGE_KEY_KEEP_LOCATION, String(keepLocation));
  });
}

// ---------------------------------------------------------------------------
// Config tokens
// ---------------------------------------------------------------------------
//
// A token is the Base64 text of the UTF-8 bytes of the compact JSON object
// {"name", "apiUrl", "apiKey", "albumId"}, in that order.

export function encodeConfigToken(site) {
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
export function decodeConfigToken(text) {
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
export function siteFromToken(token) {
  return {
    id: newId(),
    name: token.name !== "" ? token.name : t("importedSiteDefaultName"),
    apiUrl: token.apiUrl,
    apiKey: token.apiKey,
    albumId: token.albumId,
  };
}

export function writeClipboardText(text) {
  if (navigator.clipboard && typeof navigator.clipboard.writeText === "function") {
    return navigator.clipboard.writeText(text);
  }
  return Promise.reject(new Error("clipboard unavailable"));
}

export async function exportConfigToken() {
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

export function importConfigToken() {
  const input = $("configTokenInput");
  const text = input.value.trim();
  if (!text) return;
  const token = decodeConfigToken(text);
  if (!token) {
    showToast(t("toastTokenInvalid"));
    return;
  }
  const problem = apiUrlProblem(token.apiUrl);
  showFieldProblem("configTokenInput", problem);
  if (problem) return;
  upsertSite(siteFromToken(token));
  saveSites();
  input.value = "";
  showToast(t("toastTokenImported"));
}
