// Text look-up, language detection, language entries and the picker's filter.

"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("./load_page.js");

test("t falls back from the current dictionary to English to the key itself", async () => {
  const page = await loadPage();
  page.eval(`
    I18N_LOCALES.xx = { copy: "Kopi", clear: "" };
    currentLang = "xx";
  `);
  assert.equal(page.eval('t("copy")'), "Kopi");
  assert.equal(page.eval('t("clear")'), "", "an empty text is an entry of its own");
  assert.equal(page.eval('t("edit")'), "Edit");
  assert.equal(page.eval('t("noSuchKey")'), "noSuchKey");
  assert.equal(page.eval('t("constructor")'), "constructor");
  page.eval('currentLang = "yy"');
  assert.equal(page.eval('t("copy")'), "Copy", "a language without a dictionary reads English");
});

test("t fills placeholders with values taken literally", async () => {
  const page = await loadPage();
  const cases = [
    ["statsSummary", { total: 1234, ok: 1200, err: 34 }, "Total 1234 · Success 1200 · Failed 34"],
    ["toastCopyCustom", { count: 3, delim: "$&$1{count}" }, "Copied 3 items (delimiter: $&$1{count})"],
    ["toastCopyCustom", { delim: "{count}", count: 2 }, "Copied 2 items (delimiter: 2)"],
    ["toastCopyCustom", { count: 0 }, "Copied 0 items (delimiter: {delim})"],
    ["toastExportFailed", { err: "Failed to save TXT: disk full", extra: "x" }, "Export failed: Failed to save TXT: disk full"],
    ["copy", { count: 5 }, "Copy"],
  ];
  for (const [key, vars, want] of cases) {
    assert.equal(page.eval(`t(${JSON.stringify(key)}, ${JSON.stringify(vars)})`), want, key);
  }
});

test("numbers go in as plain digits in every language", async () => {
  const page = await loadPage();
  for (const code of page.json("Object.keys(I18N_LOCALES)")) {
    page.eval(`currentLang = ${JSON.stringify(code)}`);
    const text = page.eval('t("statsSummary", { total: 1234, ok: 1200, err: 34 })');
    assert.match(text, /1234[^]*1200[^]*34/, code);
    assert.doesNotMatch(text, /\{|1[,. \u00a0\u202f]234/, code);
  }
});

test("detection maps preferred languages to dictionary codes", async () => {
  const page = await loadPage({ allDictionaries: true });
  const cases = [
    [["en-US"], "en"],
    [["pt-PT"], "pt"],
    [["pt-BR"], "pt-BR"],
    [["zh-HK"], "zh-TW"],
    [["zh-SG"], "zh-CN"],
    [["zh"], "zh-CN"],
    [["no-NO"], "nb"],
    [["iw-IL"], "he"],
    [["in"], "id"],
    [["sr-Latn-RS"], "sr-RS"],
    [["zh-Hant-TW"], "zh-TW"],
    [["zh-Hant-HK"], "zh-TW"],
    [["zh-Hans-CN"], "zh-CN"],
    [["pt-BR-x-work"], "pt-BR"],
    [["bg"], "bg-BG"],
    [["de_AT"], "de"],
    [["  ES-mx  "], "es-MX"],
    [["xx", "fr-CA"], "fr"],
    [["", "ja-JP"], "ja"],
    [["xx", "yy-ZZ"], "en"],
    [["C", "POSIX"], "en"],
    [[], "en"],
  ];
  for (const [list, want] of cases) {
    assert.equal(page.call("detectSystemLanguage", list), want, JSON.stringify(list));
  }
});

test("detection reads the web view's languages, then its single language", async () => {
  const cases = [
    [{ languages: ["ko-KR", "en-US"], language: "fr" }, "ko"],
    [{ languages: [], language: "ru-RU" }, "ru"],
    [{ languages: [], language: "" }, "en"],
  ];
  for (const [nav, want] of cases) {
    const page = await loadPage(Object.assign({ allDictionaries: true }, nav));
    assert.equal(page.eval("detectSystemLanguage()"), want, JSON.stringify(nav));
  }
});

test("detection passes over codes and aliases that have no dictionary", async () => {
  const page = await loadPage({ allDictionaries: true });
  page.eval('delete I18N_LOCALES["zh-TW"]; delete I18N_LOCALES.nb; delete I18N_LOCALES.pt;');
  // zh-HK's own alias names no dictionary; its base zh still does.
  assert.equal(page.call("detectSystemLanguage", ["zh-HK", "de"]), "zh-CN");
  assert.equal(page.call("detectSystemLanguage", ["no", "nb-NO", "pt-PT", "it"]), "it");
  page.eval('delete I18N_LOCALES["zh-CN"];');
  assert.equal(page.call("detectSystemLanguage", ["zh-HK", "zh", "de"]), "de");
});

test("the stored language wins when it names a dictionary, exactly", async () => {
  const cases = [
    [{ tolva_lang_v1: "ja" }, "ja"],
    [{ tolva_lang_v1: "JA" }, "de"],
    [{ tolva_lang_v1: "" }, "de"],
    [{ tolva_lang_v1: "xx" }, "de"],
    [{}, "de"],
  ];
  for (const [storage, want] of cases) {
    const page = await loadPage({ storage, languages: ["de-DE"], allDictionaries: true });
    assert.equal(page.eval("initialLanguage()"), want, JSON.stringify(storage));
  }
});

test("getLangMeta gives the entry or an English one", async () => {
  const page = await loadPage();
  assert.deepEqual(page.call("getLangMeta", "ar"), { code: "ar", nativeName: "العربية", englishName: "Arabic", rtl: true });
  assert.deepEqual(page.call("getLangMeta", "xx"), { code: "en", nativeName: "English", englishName: "English", rtl: false });
});

test("the picker's filter matches code, native or English name, in list order", async () => {
  const page = await loadPage();
  const codes = (q) => page.call("filterLanguages", q).map((l) => l.code);
  assert.deepEqual(codes("ja"), ["ja", "az", "gu", "jv", "pa"]);
  assert.deepEqual(codes("  ZH "), ["zh-CN", "zh-TW"]);
  assert.deepEqual(codes("中文"), ["zh-CN", "zh-TW"]);
  assert.deepEqual(codes("ΕΛΛΗΝΙΚΆ"), ["el"]);
  assert.deepEqual(codes("xyz"), []);
  assert.equal(codes("").length, 95);
  assert.equal(codes("   ").length, 95);
});

test("without translation tables every text is its key and nothing is listed", async () => {
  const page = await loadPage({ i18n: false, languages: ["fr-FR"] });
  assert.equal(page.eval('t("copy")'), "copy");
  assert.equal(page.eval("detectSystemLanguage()"), "en");
  assert.equal(page.eval("initialLanguage()"), "en");
  assert.deepEqual(page.call("filterLanguages", ""), []);
  assert.equal(page.call("getLangMeta", "en").rtl, false);
});
