import {
  $, ALLOWED_DOMAINS, BUILTIN_GUEST_ID, SERVICE_HOME_URL, SERVICE_PLANS_URL, STORAGE_KEY_ACTIVE,
  STORAGE_KEY_GUEST_NOTICE_CLOSED, STORAGE_KEY_ACCOUNTS, hasOwn, hideModal, newId, onActivationKey,
  openExternal, showModal, showToast, storageGet, storageSet,
} from "./base.js";
import { exportConfigToken, importConfigToken } from "./config_tokens.js";
import {
  allKeysRead, forgetKey, keyGivenHere, legacyKeyOf, loadKeys, syncKeys, useAccountList,
} from "./key_store.js";
import {
  bindUploadOptions, fillOptionsForm, guestUploadOptions, parseUploadOptions, readOptionsForm,
  renderBatchExpiryChoices, renderFormExpiryChoices, setGuestOptions, withOptions,
} from "./upload_options.js";
import { escapeHtml } from "./formats.js";
import { currentLanguage, t } from "./i18n.js";
import { accountColumnShown, refreshRowsInView } from "./table.js";

// ---------------------------------------------------------------------------
// Accounts
// ---------------------------------------------------------------------------

// Stored accounts in display order (each with id, name, apiUrl, apiKey, albumId) and the
// active account's id, which may name an account that no longer exists. Read by others through
// allAccounts() and currentAccountId(); changed only here.
export let accounts = [];
export let activeAccountId = BUILTIN_GUEST_ID;
export function allAccounts() {
  return accounts;
}
export function currentAccountId() {
  return activeAccountId;
}
export function setAccounts(value) {
  accounts = value;
  return value;
}
export function setActiveAccountId(value) {
  activeAccountId = value;
  return value;
}

// Reads the stored account list. Text that is not a JSON array reads as an empty list;
// entries that are not objects with a text id, or repeat an id, are dropped; other
// members that are not text read as "". Keys still held in the list come back in
// `legacyKeys` (id -> key).
export function parseStoredAccounts(text) {
  // `sites`: the member's name from before accounts were called accounts here, which the
  // tests read.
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
export function storedAccountsText() {
  return JSON.stringify(
    accounts.map((s) => {
      const out = { id: s.id, name: s.name, apiUrl: s.apiUrl, albumId: s.albumId };
      const legacy = legacyKeyOf(s.id);
      if (legacy !== undefined) out.apiKey = legacy;
      const options = parseUploadOptions(s.options);
      if (Object.keys(options).length > 0) out.options = options;
      return out;
    })
  );
}

export function writeAccountsList() {
  storageSet(STORAGE_KEY_ACCOUNTS, storedAccountsText());
}

useAccountList({ find: (id) => accounts.find((s) => s.id === id), write: writeAccountsList });

export function loadAccounts() {
  const parsed = parseStoredAccounts(storageGet(STORAGE_KEY_ACCOUNTS));
  setAccounts(parsed.sites);
  const active = storageGet(STORAGE_KEY_ACTIVE);
  setActiveAccountId(active ? active : BUILTIN_GUEST_ID);
  return loadKeys(accounts, parsed.legacyKeys);
}

// Writes the list and the active id to local storage and changed keys to the key store;
// the promise settles when the key store has answered.
export function persistAccounts() {
  writeAccountsList();
  storageSet(STORAGE_KEY_ACTIVE, activeAccountId);
  return syncKeys(accounts);
}

export function saveAccounts() {
  const written = persistAccounts();
  renderAccountSelect();
  renderAccountList();
  // The rows' Account cells name the accounts as they are now, and say which are gone.
  if (accountColumnShown()) refreshRowsInView();
  return written;
}

export function guestAccount() {
  return withOptions({ id: BUILTIN_GUEST_ID, name: t("guestAccountName"), isGuest: true }, { ...guestUploadOptions() });
}

export function getActiveAccount() {
  if (activeAccountId !== BUILTIN_GUEST_ID) {
    const account = accounts.find((s) => s.id === activeAccountId);
    if (account) return { ...account };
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
  $("guestNoticeBar").classList.toggle("hidden", dismissed || !getActiveAccount().isGuest);
}

export function closeGuestNotice() {
  storageSet(STORAGE_KEY_GUEST_NOTICE_CLOSED, "true");
  updateGuestNotice();
  // Its button is gone with it; the keyboard goes on from the first control after it.
  $("formatSelect").focus();
}

export function renderAccountSelect() {
  const select = $("siteSelect");
  select.textContent = "";
  const known = accounts.some((s) => s.id === activeAccountId);
  if (activeAccountId === BUILTIN_GUEST_ID || !known) setActiveAccountId(BUILTIN_GUEST_ID);
  const guest = document.createElement("option");
  guest.value = BUILTIN_GUEST_ID;
  guest.textContent = t("guestAccountName");
  select.appendChild(guest);
  for (const s of accounts) {
    const option = document.createElement("option");
    option.value = s.id;
    option.textContent = s.name;
    select.appendChild(option);
  }
  select.value = activeAccountId;
  updateGuestNotice();
  renderBatchExpiryChoices();
}

export function renderAccountList() {
  const parts = [
    '<div class="site-item site-item-builtin"><div class="site-item-info">' +
      '<div class="site-item-name">' + escapeHtml(t("guestAccountName")) + "</div>" +
      '<div class="site-item-sub">' + escapeHtml(t("guestReadonlyHint")) + "</div>" +
      '</div><div class="site-item-actions">' +
      '<button type="button" class="btn btn-secondary" data-edit-guest="1">' + escapeHtml(t("uploadOptions")) + "</button>" +
      "</div></div>",
  ];
  for (const s of accounts) {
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
export function accountFormTitle(editId) {
  if (editId === BUILTIN_GUEST_ID) return t("siteFormEdit", { name: t("guestAccountName") });
  const account = editId ? accounts.find((s) => s.id === editId) : null;
  return account ? t("siteFormEdit", { name: account.name }) : t("siteFormNew");
}

export function renderAccountFormTitle() {
  $("siteFormTitle").textContent = accountFormTitle($("editSiteId").value);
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
    hosts = new Intl.ListFormat(currentLanguage(), { type: "disjunction" }).format(ALLOWED_DOMAINS);
  } catch (_) {
    hosts = ALLOWED_DOMAINS.join(", ");
  }
  return t("apiUrlHosts", { hosts });
}

// The problems of the account form's fields, by field id (empty when it can be saved): an
// address off the service's hosts, a key of blanks. (A name of blanks is saved as the empty
// name; the form's own test refuses empty fields.)
export function accountFormProblems(values) {
  const problems = {};
  const url = apiUrlProblem(values.apiUrl);
  if (url) problems.siteApiUrl = url;
  if (!values.apiKey) problems.siteApiKey = t("fieldRequired");
  return problems;
}

export function resetAccountForm() {
  for (const id of ["editSiteId", ...ACCOUNT_FIELD_IDS]) $(id).value = "";
  $("siteUseNow").checked = false;
  setGuestEditing(false);
  renderFormExpiryChoices();
  fillOptionsForm({});
  clearFieldProblems();
  renderAccountFormTitle();
}

export function editGuestOptions() {
  resetAccountForm();
  $("editSiteId").value = BUILTIN_GUEST_ID;
  setGuestEditing(true);
  renderFormExpiryChoices();
  fillOptionsForm(guestUploadOptions());
  renderAccountFormTitle();
}

export async function editAccount(id) {
  await allKeysRead();
  const account = accounts.find((s) => s.id === id);
  if (!account) return;
  $("editSiteId").value = account.id;
  $("siteName").value = account.name;
  $("siteApiUrl").value = account.apiUrl;
  $("siteApiKey").value = account.apiKey;
  $("siteAlbumId").value = account.albumId || "";
  $("siteUseNow").checked = account.id === activeAccountId;
  setGuestEditing(false);
  renderFormExpiryChoices();
  fillOptionsForm(account.options || {});
  clearFieldProblems();
  renderAccountFormTitle();
}

// Puts a record in place of the account with its id, or appends it; makes it active unless
// `activate` is false.
export function upsertAccount(record, activate = true) {
  keyGivenHere(record.id);
  const index = accounts.findIndex((s) => s.id === record.id);
  if (index >= 0) accounts[index] = record;
  else accounts.push(record);
  if (activate) setActiveAccountId(record.id);
}

// Removes an account and its key; the guest account becomes active if it was active.
export function removeAccount(id) {
  const index = accounts.findIndex((s) => s.id === id);
  if (index < 0) return false;
  accounts.splice(index, 1);
  forgetKey(id);
  if (activeAccountId === id) setActiveAccountId(BUILTIN_GUEST_ID);
  return true;
}

export function deleteAccount(id) {
  if (removeAccount(id)) saveAccounts();
}

// Delete asks first: the account and its key are gone for good once confirmed.
export let accountToDelete = null;

export function askDeleteAccount(id) {
  const account = accounts.find((s) => s.id === id);
  if (!account) return;
  accountToDelete = id;
  $("siteDeleteDesc").textContent = t("siteDeleteConfirm", { name: account.name });
  showModal("siteDeleteModal");
}

export function confirmDeleteAccount() {
  const id = accountToDelete;
  accountToDelete = null;
  hideModal("siteDeleteModal");
  if (id === null) return;
  deleteAccount(id);
  if ($("editSiteId").value === id) resetAccountForm();
  // The list was drawn anew: the keyboard goes on in the form.
  $("siteName").focus();
}

export function cancelDeleteAccount() {
  accountToDelete = null;
  hideModal("siteDeleteModal");
}

export function onAccountListClick(event) {
  if (event.target.closest("[data-edit-guest]")) {
    editGuestOptions();
    return;
  }
  const edit = event.target.closest("[data-edit]");
  if (edit) {
    editAccount(edit.getAttribute("data-edit"));
    return;
  }
  const del = event.target.closest("[data-del]");
  if (del) askDeleteAccount(del.getAttribute("data-del"));
}

// The form's own constraint test found a field it refuses (a required one left empty, a width
// out of range): the message goes under the field, in the page's language where it is ours.
export function onAccountFieldInvalid(event) {
  const field = event.target;
  if (!hasOwn(FIELD_PROBLEMS, field.id)) return;
  event.preventDefault();
  if (field.id === "siteApiUrl" && !field.validity.valueMissing) showFieldProblem(field.id, apiUrlProblem(field.value.trim()));
  else showFieldProblem(field.id, t("fieldRequired"));
}

export function onAccountFieldInput(event) {
  if (hasOwn(FIELD_PROBLEMS, event.target.id)) showFieldProblem(event.target.id, "");
}

// Called after the form's own constraint test has passed.
export function onAccountFormSubmit(event) {
  event.preventDefault();
  if ($("editSiteId").value === BUILTIN_GUEST_ID) {
    setGuestOptions(readOptionsForm());
    resetAccountForm();
    showToast(t("toastSiteSaved"));
    return;
  }
  const apiUrl = $("siteApiUrl").value.trim();
  const problems = accountFormProblems({ name: $("siteName").value.trim(), apiUrl, apiKey: $("siteApiKey").value.trim() });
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
  upsertAccount(record, $("siteUseNow").checked);
  saveAccounts();
  resetAccountForm();
  showToast(t("toastSiteSaved"));
}

export function onAccountSelectChange(event) {
  setActiveAccountId(event.target.value);
  saveAccounts();
}

export function bindAccounts() {
  const openHome = () => openExternal(SERVICE_HOME_URL);
  const brand = $("brandHomeBtn");
  brand.title = SERVICE_HOME_URL;
  brand.addEventListener("click", openHome);
  brand.addEventListener("keydown", onActivationKey(openHome));
  $("buyPlanBtn").addEventListener("click", () => openExternal(SERVICE_PLANS_URL));

  $("siteSelect").addEventListener("change", onAccountSelectChange);
  $("guestNoticeClose").addEventListener("click", closeGuestNotice);
  $("manageSitesBtn").addEventListener("click", () => showModal("siteModal"));
  $("closeModalBtn").addEventListener("click", () => hideModal("siteModal"));
  $("siteList").addEventListener("click", onAccountListClick);
  $("siteForm").addEventListener("submit", onAccountFormSubmit);
  $("siteForm").addEventListener("invalid", onAccountFieldInvalid, true);
  $("siteForm").addEventListener("input", onAccountFieldInput);
  $("configTokenInput").addEventListener("input", onAccountFieldInput);
  $("confirmSiteDeleteBtn").addEventListener("click", confirmDeleteAccount);
  $("cancelSiteDeleteBtn").addEventListener("click", cancelDeleteAccount);
  $("resetFormBtn").addEventListener("click", resetAccountForm);
  $("importTokenBtn").addEventListener("click", importConfigToken);
  bindUploadOptions();
  $("exportTokenBtn").addEventListener("click", exportConfigToken);
}
