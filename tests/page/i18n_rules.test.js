// The rules every dictionary of the translation tables keeps, checked over all of them at once,
// and the check itself run against broken copies so that it is known to catch each rule.

"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, readService } = require("./load_page.js");

const RTL = ["ar", "fa", "he", "ur", "ckb", "ps", "sd", "ug"];
const FIRST_27 = [
  "en", "zh-CN", "zh-TW", "ja", "ko", "es", "es-MX", "fr", "de", "pt", "pt-BR", "ru", "ar", "it",
  "nl", "pl", "tr", "vi", "th", "id", "ms", "uk", "hi", "bn", "fa", "he", "ur",
];
const SAME_IN_EVERY_LANGUAGE = [
  "windowTitle", "formatBbcode", "formatMarkdown", "formatHtml", "colIndex",
  "siteApiUrlPlaceholder", "txtFilePrefix", "xlsxVerticalPrefix", "xlsxHorizontalPrefix",
];
// The only texts with placeholders, and theirs in order.
const PLACEHOLDERS = {
  statsSummary: ["total", "ok", "err"],
  toastCopyVertical: ["count"],
  toastCopyHorizontal: ["count"],
  toastCopyCustom: ["count", "delim"],
  toastExportFailed: ["err"],
  statusRetrying: ["seconds", "attempt", "max"],
  statsSent: ["sent", "total"],
  titleProgress: ["done", "total"],
  statsTimeLeft: ["time"],
  toastNamesNotUtf8: ["count", "names"],
  runDoneBody: ["ok", "err"],
  siteFormEdit: ["name"],
  siteDeleteConfirm: ["name"],
  apiUrlHosts: ["hosts"],
  accountGone: ["name"],
  retryAccountDesc: ["count"],
  toastLeftOut: ["count"],
  errOffline: ["host"],
  errHttp: ["status"],
  errServiceSaid: ["message"],
  errBusy: ["attempts"],
  failureSummary: ["count", "reason"],
};
const NO_BLANK_AFTER_IMAGE_PREFIX = ["zh-CN", "zh-TW", "ja"];

// The script each language is written in, for the languages not written in Latin letters. Every
// translated text of such a language holds at least one letter of its script.
const SCRIPTS = {
  "zh-CN": "Han", "zh-TW": "Han", ja: "Han|Hiragana|Katakana", ko: "Hangul", ru: "Cyrillic",
  ar: "Arabic", th: "Thai", uk: "Cyrillic", hi: "Devanagari", bn: "Bengali", fa: "Arabic",
  he: "Hebrew", ur: "Arabic", am: "Ethiopic", as: "Bengali", be: "Cyrillic", "bg-BG": "Cyrillic",
  bo: "Tibetan", ckb: "Arabic", el: "Greek", gu: "Gujarati", hy: "Armenian", ka: "Georgian",
  kk: "Cyrillic", km: "Khmer", kn: "Kannada", ky: "Cyrillic", lo: "Lao", mk: "Cyrillic",
  ml: "Malayalam", mn: "Cyrillic", mr: "Devanagari", my: "Myanmar", ne: "Devanagari", or: "Oriya",
  pa: "Gurmukhi", ps: "Arabic", sd: "Arabic", si: "Sinhala", "sr-RS": "Cyrillic", ta: "Tamil",
  te: "Telugu", tg: "Cyrillic", ti: "Ethiopic", ug: "Arabic",
};
// Texts that are names or codes in every script.
const SCRIPT_FREE = new Set([...SAME_IN_EVERY_LANGUAGE, "siteApiUrlLabel"]);

const placeholdersOf = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]);

// Every violation of the rules as "code key: what", given the list, the dictionaries and the
// service's main host.
function violations(languages, locales, mainHost) {
  const found = [];
  const add = (code, key, what) => found.push(`${code} ${key}: ${what}`);
  const en = locales.en || {};
  const enKeys = Object.keys(en).sort();

  // The list and the dictionaries, one to one.
  const codes = languages.map((l) => l.code);
  if (codes.length !== 95) add("*", "list", `${codes.length} entries`);
  if (new Set(codes).size !== codes.length) add("*", "list", "duplicate codes");
  const expectedOrder = [...FIRST_27, ...codes.slice(27).slice().sort()];
  if (codes.join() !== expectedOrder.join() || codes[27] !== "af") add("*", "list", "picker order");
  const rtl = languages.filter((l) => l.rtl === true).map((l) => l.code).sort();
  if (rtl.join() !== [...RTL].sort().join()) add("*", "list", `right-to-left ${rtl}`);
  for (const l of languages) {
    if (typeof l.rtl !== "boolean") add(l.code, "rtl", "not true or false");
    if (!(l.code in locales)) add(l.code, "*", "no dictionary");
  }
  for (const code of Object.keys(locales)) if (!codes.includes(code)) add(code, "*", "not listed");

  // English itself.
  if (enKeys.length !== 211) add("en", "*", `${enKeys.length} keys`);
  for (const [key, text] of Object.entries(en)) {
    const want = PLACEHOLDERS[key] || [];
    if (placeholdersOf(text).join() !== want.join()) add("en", key, `placeholders ${placeholdersOf(text)}`);
  }

  for (const [code, dict] of Object.entries(locales)) {
    const keys = Object.keys(dict).sort();
    if (keys.join() !== enKeys.join()) {
      add(code, "*", `keys differ: missing ${enKeys.filter((k) => !(k in dict))}, extra ${keys.filter((k) => !(k in en))}`);
    }
    const script = SCRIPTS[code] && new RegExp(`\\p{Script=${SCRIPTS[code].split("|").join("}|\\p{Script=")}}`, "u");
    for (const [key, text] of Object.entries(dict)) {
      if (typeof text !== "string") {
        add(code, key, "not a text");
        continue;
      }
      if (text.trim() === "") add(code, key, "empty");
      const want = PLACEHOLDERS[key] || [];
      if (placeholdersOf(text).join() !== want.join()) add(code, key, `placeholders ${placeholdersOf(text)}`);
      if (/[{}]/.test(text.replace(/\{(total|ok|err|count|delim|seconds|attempt|max|sent|time|names|name|hosts|host|status|message|attempts|reason|done)\}/g, ""))) add(code, key, "stray brace");
      if (script && !SCRIPT_FREE.has(key) && !script.test(text)) add(code, key, `no ${SCRIPTS[code]} letter`);
    }
    const get = (key) => (typeof dict[key] === "string" ? dict[key] : "");
    for (const key of SAME_IN_EVERY_LANGUAGE) if (dict[key] !== en[key]) add(code, key, "differs from English");
    if (!get("siteNamePlaceholder").includes("tolva")) add(code, "siteNamePlaceholder", "no tolva");
    if (!get("siteApiKeyHelp").includes(mainHost)) add(code, "siteApiKeyHelp", `no ${mainHost}`);
    if (!get("exportVerticalXlsx").startsWith("↕")) add(code, "exportVerticalXlsx", "no ↕ first");
    if (!get("exportHorizontalXlsx").startsWith("↔")) add(code, "exportHorizontalXlsx", "no ↔ first");
    for (const [key, ext] of [["exportTxt", ".txt"], ["exportVerticalXlsx", ".xlsx"], ["exportHorizontalXlsx", ".xlsx"]]) {
      if (!get(key).includes(ext)) add(code, key, `no ${ext}`);
    }
    for (const [key, end] of [["presetComma", "(,)"], ["presetPipe", "(|)"], ["presetSemicolon", "(;)"]]) {
      if (!get(key).endsWith(end)) add(code, key, `does not end in ${end}`);
    }
    const summary = get("statsSummary");
    const parts = summary.split("·");
    if (parts.length !== 3 || parts.some((p) => placeholdersOf(p).length !== 1)) {
      add(code, "statsSummary", "not three parts split by ·");
    }
    const blank = get("xlsxColImagePrefix").endsWith(" ");
    if (blank === NO_BLANK_AFTER_IMAGE_PREFIX.includes(code)) add(code, "xlsxColImagePrefix", blank ? "ends in a blank" : "no blank at the end");
  }
  return found;
}

async function tables() {
  const page = await loadPage();
  return { languages: page.json("I18N_LANGUAGES"), locales: page.json("I18N_LOCALES") };
}

test("all 95 dictionaries and the language list keep every rule", async () => {
  const { languages, locales } = await tables();
  assert.equal(Object.keys(locales).length, 95);
  assert.deepEqual(violations(languages, locales, readService().mainHost), []);
});

test("the check finds each kind of broken dictionary or list", async () => {
  const { mainHost } = readService();
  const fresh = async () => JSON.parse(JSON.stringify(await tables()));
  const cases = [
    ["placeholder twice", (t) => (t.locales.de.toastCopyVertical = "{count} {count} Zeilen"), "de toastCopyVertical"],
    ["placeholders swapped", (t) => (t.locales.fr.toastCopyCustom = "{delim} : {count}"), "fr toastCopyCustom"],
    ["placeholder renamed", (t) => (t.locales.ja.toastExportFailed = "失敗: {error}"), "ja toastExportFailed"],
    ["placeholder broken", (t) => (t.locales.it.statsSummary = "Totale {total · Riuscite {ok} · Errori {err}"), "it statsSummary"],
    ["placeholder added", (t) => (t.locales.es.copy = "Copiar {count}"), "es copy"],
    ["retry placeholders swapped", (t) => (t.locales.de.statusRetrying = "Versuch {attempt}/{max} in {seconds} s"), "de statusRetrying"],
    ["byte placeholder lost", (t) => (t.locales.uk.statsSent = "Надіслано {sent}"), "uk statsSent"],
    ["fixed text translated", (t) => (t.locales.ru.formatMarkdown = "Разметка"), "ru formatMarkdown"],
    ["file prefix translated", (t) => (t.locales.pl.txtFilePrefix = "tolva_eksport_"), "pl txtFilePrefix"],
    ["no tolva example", (t) => (t.locales.nl.siteNamePlaceholder = "bijv. mijn site"), "nl siteNamePlaceholder"],
    ["no main host", (t) => (t.locales.sv.siteApiKeyHelp = "Hämta din API-nyckel i kontoinställningarna."), "sv siteApiKeyHelp"],
    ["arrow lost", (t) => (t.locales.tr.exportVerticalXlsx = "Dikey Dışa Aktar (.xlsx)"), "tr exportVerticalXlsx"],
    ["arrows swapped", (t) => (t.locales.fi.exportHorizontalXlsx = "↕ Vie vaakasuunnassa (.xlsx)"), "fi exportHorizontalXlsx"],
    ["file type translated", (t) => (t.locales.el.exportTxt = "Εξαγωγή κειμένου"), "el exportTxt"],
    ["preset ending lost", (t) => (t.locales.cs.presetPipe = "Svislá čára"), "cs presetPipe"],
    ["summary without ·", (t) => (t.locales.hu.statsSummary = "Összesen {total}, sikeres {ok}, sikertelen {err}"), "hu statsSummary"],
    ["image prefix without blank", (t) => (t.locales.ko.xlsxColImagePrefix = "이미지"), "ko xlsxColImagePrefix"],
    ["blank after a CJK prefix", (t) => (t.locales["zh-TW"].xlsxColImagePrefix = "圖片 "), "zh-TW xlsxColImagePrefix"],
    ["English left in", (t) => (t.locales.hi.clear = "Clear"), "hi clear"],
    ["wrong script", (t) => (t.locales["sr-RS"].cancel = "Otkaži"), "sr-RS cancel"],
    ["key missing", (t) => delete t.locales.vi.delete, "vi *"],
    ["key extra", (t) => (t.locales.sk.colour = "Farba"), "sk *"],
    ["empty text", (t) => (t.locales.da.edit = " "), "da edit"],
    ["dictionary missing", (t) => delete t.locales.yo, "yo *"],
    ["dictionary not listed", (t) => (t.locales.xx = t.locales.en), "xx *"],
    ["entry missing", (t) => (t.languages = t.languages.filter((l) => l.code !== "zu")), "* list"],
    ["order broken", (t) => t.languages.push(t.languages.splice(30, 1)[0]), "* list"],
    ["direction flag lost", (t) => (t.languages.find((l) => l.code === "ug").rtl = false), "* list"],
    ["direction flag added", (t) => (t.languages.find((l) => l.code === "tr").rtl = true), "* list"],
  ];
  for (const [what, breakIt, where] of cases) {
    const t = await fresh();
    breakIt(t);
    const found = violations(t.languages, t.locales, mainHost);
    assert.ok(found.some((v) => v.startsWith(where + " ") || v.startsWith(where + ":")), `${what}: ${found.join("; ")}`);
  }
});
