import {
  $, LANGUAGES, LOCALES, STORAGE_KEY_LANG, hasOwn, hideModal, showModal, storageGet, storageSet,
} from "./base.js";
import { renderUploadOptionChoices } from "./upload_options.js";
import { escapeHtml } from "./formats.js";
import { renderAccountList, renderAccountSelect } from "./accounts.js";
import { fitColumnsToLanguage, refreshRowsInView, updateTransferText } from "./table.js";
import { showHistoryInLanguage } from "./history.js";

// ---------------------------------------------------------------------------
// Localisation
// ---------------------------------------------------------------------------

// The language the page shows, a code with a dictionary; read by others through currentLanguage(),
// changed only through setCurrentLang.
export let currentLang = "en";
export function currentLanguage() {
  return currentLang;
}
export function setCurrentLang(value) {
  currentLang = value;
  return value;
}

// Normalised tag or base -> language code.
export const LANG_ALIASES = Object.freeze({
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

export const ENGLISH_META = Object.freeze({ code: "en", nativeName: "English", englishName: "English", rtl: false });

export function hasDictionary(code) {
  return hasOwn(LOCALES, code) && LOCALES[code] !== null && typeof LOCALES[code] === "object";
}

export function t(key, vars) {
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

export function getLangMeta(code) {
  return LANGUAGES.find((lang) => lang.code === code) || ENGLISH_META;
}

// The web view's preferred languages, in order; its single preferred language when the
// list is empty; "en" when that is empty too.
export function systemPreferredLanguages() {
  const nav = typeof navigator !== "undefined" ? navigator : {};
  const list = nav.languages ? Array.from(nav.languages) : [];
  if (list.length > 0) return list;
  return [nav.language || "en"];
}

export function detectSystemLanguage(candidates) {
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
export function initialLanguage() {
  const stored = storageGet(STORAGE_KEY_LANG);
  if (stored !== null && hasDictionary(stored)) return stored;
  return detectSystemLanguage();
}

// Languages whose code, native name or English name contains the query (trimmed,
// lower-cased); all of them for an empty query.
export function filterLanguages(query) {
  const q = String(query).trim().toLowerCase();
  if (!q) return LANGUAGES.slice();
  return LANGUAGES.filter(
    (lang) =>
      String(lang.code).toLowerCase().includes(q) ||
      String(lang.nativeName).toLowerCase().includes(q) ||
      String(lang.englishName).toLowerCase().includes(q)
  );
}

export function renderLangGrid(query) {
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

export function applyLanguage(code) {
  setCurrentLang(hasDictionary(code) ? code : "en");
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
  // Buttons that show only a symbol: their name, and the tip that shows it.
  document.querySelectorAll("[data-i18n-label]").forEach((el) => {
    const key = el.getAttribute("data-i18n-label");
    if (key) {
      el.setAttribute("aria-label", t(key));
      el.title = t(key);
    }
  });
  $("langBtn").title = t("langModalTitle");
  document.querySelectorAll("[data-i18n-title]").forEach((el) => {
    el.title = t(el.getAttribute("data-i18n-title"));
  });
  document.querySelectorAll("[data-i18n-placeholder]").forEach((el) => {
    const key = el.getAttribute("data-i18n-placeholder");
    if (key) el.setAttribute("placeholder", t(key));
  });
  document.querySelectorAll("[data-i18n-label]").forEach((el) => {
    const key = el.getAttribute("data-i18n-label");
    if (key) el.setAttribute("aria-label", t(key));
  });
  renderAccountSelect();
  renderAccountList();
  renderUploadOptionChoices();
  fitColumnsToLanguage();
  showHistoryInLanguage();
  refreshRowsInView();
  updateTransferText();
  renderLangGrid($("langSearchInput").value);
}

export function openLangModal() {
  const input = $("langSearchInput");
  input.value = "";
  renderLangGrid("");
  // showModal puts the focus in the search field, the dialog's first control.
  showModal("langModal");
}

export function bindLanguagePicker() {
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
