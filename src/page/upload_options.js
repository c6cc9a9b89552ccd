// Upload options: the defaults an account carries for the service's upload options, the options
// line above the table, and whether uploads keep their photos' location tags.

import {
  $, BUILTIN_GUEST_ID, STORAGE_KEY_BATCH_OPTIONS, STORAGE_KEY_GUEST_OPTIONS,
  STORAGE_KEY_KEEP_LOCATION, storageGet, storageSet,
} from "./base.js";
import { getActiveAccount } from "./accounts.js";
import { t } from "./i18n.js";
import { numberFormatFor } from "./table.js";
import { stripExtension } from "./formats.js";

// ---------------------------------------------------------------------------
// Upload options
// ---------------------------------------------------------------------------

// Whether uploads keep the location tags of their photos (the native side removes them unless);
// read by others through keepsLocation().
export let keepLocation = false;
export function keepsLocation() {
  return keepLocation;
}
export function setKeepLocation(value) {
  keepLocation = value;
  return value;
}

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

// The guest account's upload defaults; read by others through guestUploadOptions().
export let guestOptions = {};
export function guestUploadOptions() {
  return guestOptions;
}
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
export function batchUploadOptions(account, line = batchOptions) {
  const options = parseUploadOptions(account && account.options);
  const offered = !(account && account.isGuest) || expiryChoices(true).includes(line.expiration);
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
  const guest = getActiveAccount().isGuest === true;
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
