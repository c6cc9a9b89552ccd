// The translation tables as the page loads them, and the generator that writes them.

"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync, spawnSync } = require("node:child_process");
const { ROOT, loadPage, readService } = require("./load_page.js");

const DATA_FILE = path.join(ROOT, "src/locales/i18n-data.js");
const GENERATOR = path.join(ROOT, "scripts/build_i18n.py");

// Picker order: the first 27 as listed, then the rest alphabetically by code.
const FIRST_27 = [
  "en", "zh-CN", "zh-TW", "ja", "ko", "es", "es-MX", "fr", "de", "pt", "pt-BR", "ru", "ar", "it",
  "nl", "pl", "tr", "vi", "th", "id", "ms", "uk", "hi", "bn", "fa", "he", "ur",
];
const REST_68 = [
  "af", "am", "as", "az", "be", "bg-BG", "bo", "bs", "ca", "ckb", "cs", "da", "el", "et-EE", "fi",
  "fil", "gl", "gu", "ha", "hr", "hu", "hy", "ig", "is", "jv", "ka", "kk", "km", "kn", "ku", "ky",
  "ln", "lo", "lt-LT", "lv", "mk", "ml", "mn", "mr", "my", "nb", "ne", "om", "or", "pa", "ps", "ro",
  "sd", "si", "sk", "sl", "so", "sq", "sr-RS", "su", "sv", "sw", "ta", "te", "tg", "ti", "tk", "tl",
  "ug", "uz", "xh", "yo", "zu",
];
const RTL = ["ar", "fa", "he", "ur", "ckb", "ps", "sd", "ug"];

async function tables() {
  const page = await loadPage();
  return { languages: page.json("I18N_LANGUAGES"), locales: page.json("I18N_LOCALES") };
}

test("the language list holds the 95 languages in picker order with their names and direction", async () => {
  const { languages } = await tables();
  assert.deepEqual(languages.map((l) => l.code), [...FIRST_27, ...REST_68]);
  assert.deepEqual(languages.filter((l) => l.rtl).map((l) => l.code).sort(), [...RTL].sort());
  for (const l of languages) {
    assert.deepEqual(Object.keys(l).sort(), ["code", "englishName", "nativeName", "rtl"]);
    assert.ok(l.nativeName && l.englishName, l.code);
  }
  const byCode = Object.fromEntries(languages.map((l) => [l.code, l]));
  assert.equal(byCode.ar.nativeName, "العربية");
  assert.equal(byCode["zh-TW"].nativeName, "繁體中文");
  assert.equal(byCode.ku.englishName, "Kurdish (Kurmanji)");
  assert.equal(byCode.uz.nativeName, "O'zbek");
});

test("every dictionary belongs to a listed language and holds exactly the English keys", async () => {
  const { languages, locales } = await tables();
  const en = locales.en;
  assert.equal(Object.keys(en).length, 211);
  const codes = new Set(languages.map((l) => l.code));
  for (const [code, dict] of Object.entries(locales)) {
    assert.ok(codes.has(code), `dictionary ${code} has no language entry`);
    assert.deepEqual(Object.keys(dict).sort(), Object.keys(en).sort(), code);
    for (const [key, text] of Object.entries(dict)) {
      const placeholders = (s) => s.match(/\{\w+\}/g) || [];
      assert.deepEqual(placeholders(text), placeholders(en[key]), `${code}.${key}`);
    }
  }
});

test("the service's main host is written into the URL placeholder and the key help", async () => {
  const { locales } = await tables();
  const { mainHost } = readService();
  for (const [code, dict] of Object.entries(locales)) {
    assert.equal(dict.siteApiUrlPlaceholder, `https://${mainHost}/api/1/upload`, code);
    assert.ok(dict.siteApiKeyHelp.includes(mainHost), code);
  }
  assert.equal(
    locales.en.siteApiKeyHelp,
    `Get your API Key from your ${mainHost} account settings / API page.`
  );
});

// Writes the loaded tables back out as a folder of dictionaries.
async function dumpTables(dir) {
  const { languages, locales } = await tables();
  fs.writeFileSync(path.join(dir, "languages.json"), JSON.stringify(languages));
  for (const [code, dict] of Object.entries(locales)) {
    fs.writeFileSync(path.join(dir, code + ".json"), JSON.stringify(dict));
  }
  return { languages, locales };
}

test("the generator reproduces the committed table from its own dictionaries", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tolva-i18n-"));
  try {
    await dumpTables(dir);
    const out = path.join(dir, "out.js");
    execFileSync("/usr/bin/python3", [GENERATOR, "--src", dir, "--out", out], { stdio: "pipe" });
    assert.equal(fs.readFileSync(out, "utf8"), fs.readFileSync(DATA_FILE, "utf8"));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test("the generator refuses a dictionary that breaks the rules, or leaves it out when told", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tolva-i18n-"));
  try {
    const { locales } = await dumpTables(dir);
    const out = path.join(dir, "out.js");
    const cases = [
      ["a placeholder renamed", (d) => (d.statsSummary = d.statsSummary.replace("{ok}", "{okay}"))],
      ["placeholders reordered", (d) => (d.toastCopyCustom = "{delim} {count}")],
      ["a key missing", (d) => delete d.copy],
      ["a fixed text translated", (d) => (d.formatHtml = "Hypertext")],
      ["the host left out", (d) => (d.siteApiKeyHelp = "Get your key.")],
      ["the image prefix without its blank", (d) => (d.xlsxColImagePrefix = "Bild")],
    ];
    for (const [what, breakIt] of cases) {
      const dict = Object.assign({}, locales.en);
      breakIt(dict);
      fs.writeFileSync(path.join(dir, "it.json"), JSON.stringify(dict));
      const strict = spawnSync("/usr/bin/python3", [GENERATOR, "--src", dir, "--out", out]);
      assert.notEqual(strict.status, 0, what);
      assert.match(strict.stderr.toString(), /^it: /m, what);
      const lenient = spawnSync("/usr/bin/python3", [GENERATOR, "--src", dir, "--out", out, "--skip-invalid"]);
      assert.equal(lenient.status, 0, what);
      assert.doesNotMatch(fs.readFileSync(out, "utf8"), /^ {2}"it": \{/m, what);
    }
    // A valid one is taken in.
    fs.writeFileSync(path.join(dir, "it.json"), JSON.stringify(Object.assign({}, locales.en, { copy: "Copia" })));
    execFileSync("/usr/bin/python3", [GENERATOR, "--src", dir, "--out", out], { stdio: "pipe" });
    assert.match(fs.readFileSync(out, "utf8"), /^ {2}"it": \{\n(?: {4}.*\n)*? {4}"copy": "Copia",$/m);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
