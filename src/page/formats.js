import {
  DEFAULT_FORMAT, DEFAULT_SIZE, IMAGE_SIZES, OUTPUT_FORMATS, STORAGE_KEY_FORMAT, STORAGE_KEY_SIZE,
  storageGet, storageSet,
} from "./base.js";
import { refreshRowsInView } from "./table.js";

// ---------------------------------------------------------------------------
// Result formats
// ---------------------------------------------------------------------------

// The output format and image size the results are shown and copied in; read by others through
// outputFormat() and imageSize(), changed only through their setters.
export let currentFormat = DEFAULT_FORMAT;
export let currentSize = DEFAULT_SIZE;
export function outputFormat() {
  return currentFormat;
}
export function imageSize() {
  return currentSize;
}
export function setCurrentFormat(value) {
  currentFormat = value;
  return value;
}
export function setCurrentSize(value) {
  currentSize = value;
  return value;
}

export function escapeHtml(value) {
  return String(value)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

export function stripExtension(fileName) {
  const name = String(fileName);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

export function getImageUrlBySize(task) {
  if (currentSize === "medium") return task.mediumUrl;
  if (currentSize === "thumb") return task.thumbUrl;
  return task.url;
}

// The formats keep their shape whatever a file name or the service's answer holds, and stay on
// one line (native/core/upload/result_format.h states the same rules; the shared cases are in
// tests/fixtures/format_vectors.json):
// - addresses are the service's as the URL rules serialise them, and only absolute http or https
//   ones; a task lacking one that the format needs formats to the empty text, and its row says so;
// - BBCode percent-encodes [ ] " in addresses; Markdown percent-encodes ( ) < > \ and space and
//   writes an "&" that could start a character reference as "&amp;" (cmark decodes references in
//   a destination before it removes backslashes); HTML escapes them with escapeHtml;
// - the stem: Markdown escapes \ [ ] ( ) * _ ` ! < > (and "&" as above), HTML with escapeHtml;
//   both write tab, line feed, form feed, carriage return, U+2028 and U+2029 as numeric
//   references.

// The address as the URL rules serialise it when it is an absolute http or https URL, else null.
export function webAddress(text) {
  if (typeof text !== "string" || text === "") return null;
  let url;
  try {
    url = new URL(text);
  } catch (_) {
    return null;
  }
  return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
}

export const LINE_BREAKERS = /[\t\n\f\r\u2028\u2029]/g;
export const referenceOf = (c) => "&#x" + c.codePointAt(0).toString(16).toUpperCase() + ";";
// "&" followed by what a character reference could be: letters, digits and "#" closed by ";".
export const REFERENCE_START = /&(?=[A-Za-z0-9#]+;)/g;

export function markdownText(text) {
  return text
    .replace(/[\\[\]()*_`!<>]/g, "\\$&")
    .replace(REFERENCE_START, "&amp;")
    .replace(LINE_BREAKERS, referenceOf);
}

export function markdownDestination(address) {
  return address
    .replace(/[()<>\\ ]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase())
    .replace(REFERENCE_START, "&amp;");
}

export function bbcodeAddress(address) {
  return address.replace(/[[\]"]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase());
}

export function htmlLineText(text) {
  return escapeHtml(text).replace(LINE_BREAKERS, referenceOf);
}

// The addresses the current format needs at the current size, each parsed once: {viewer, image}
// (null for one the format does not use), or null when the answer lacks one of them.
export function neededAddresses(task) {
  const viewer = currentFormat !== "direct" ? webAddress(task.urlViewer) : null;
  const image = currentFormat !== "viewer" ? webAddress(getImageUrlBySize(task)) : null;
  if ((currentFormat !== "direct" && viewer === null) || (currentFormat !== "viewer" && image === null)) return null;
  return { viewer, image };
}

export function getFormattedOutput(task) {
  if (!task || task.status !== "ok") return "";
  const addresses = neededAddresses(task);
  if (addresses === null) return "";
  const { viewer, image } = addresses;
  const stem = stripExtension(task.fileName);
  switch (currentFormat) {
    case "direct":
      return image;
    case "bbcode":
      return "[url=" + bbcodeAddress(viewer) + "][img]" + bbcodeAddress(image) + "[/img][/url]";
    case "markdown":
      return "[![" + markdownText(stem) + "](" + markdownDestination(image) + ")](" + markdownDestination(viewer) + ")";
    case "html":
      return '<a href="' + escapeHtml(viewer) + '"><img src="' + escapeHtml(image) + '" alt="' + htmlLineText(stem) + '" /></a>';
    default:
      return viewer;
  }
}

// A stored choice that is not one of the offered values gives the default.
export function readStoredChoice(key, allowed, fallback) {
  const value = storageGet(key);
  return allowed.includes(value) ? value : fallback;
}

// The change handler of the format or size select: keeps an offered value, stores it under
// its key and redraws the table in the new form.
export function onChoiceChange(allowed, key, keep) {
  return (event) => {
    const value = event.target.value;
    if (!allowed.includes(value)) return;
    keep(value);
    storageSet(key, value);
    refreshRowsInView();
  };
}

export const onFormatChange = onChoiceChange(OUTPUT_FORMATS, STORAGE_KEY_FORMAT, (v) => (setCurrentFormat(v)));
export const onSizeChange = onChoiceChange(IMAGE_SIZES, STORAGE_KEY_SIZE, (v) => (setCurrentSize(v)));

// Service answers are outside input: only http and https addresses become links or images.
export function isWebUrl(text) {
  if (typeof text !== "string" || text === "") return false;
  let url;
  try {
    url = new URL(text);
  } catch (_) {
    return false;
  }
  return url.protocol === "http:" || url.protocol === "https:";
}
