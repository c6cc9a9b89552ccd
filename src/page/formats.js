"use strict";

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
    refreshRowsInView();
  };
}

const onFormatChange = onChoiceChange(OUTPUT_FORMATS, STORAGE_KEY_FORMAT, (v) => (currentFormat = v));
const onSizeChange = onChoiceChange(IMAGE_SIZES, STORAGE_KEY_SIZE, (v) => (currentSize = v));
