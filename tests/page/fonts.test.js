// Every letter the page can show has a font on this machine: each code point of the 95
// dictionaries, the language picker's names and the page's own markup is covered by some font
// that fontconfig lists, and the font the style sheet names first is installed. The check is also
// run against a fontconfig that knows only DejaVu, where it must find the letters it lacks.

"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { loadPage } = require("./load_page.js");

const ROOT = path.resolve(__dirname, "..", "..");

// Characters that are never drawn with a glyph of their own: controls, format characters
// (direction marks, joiners), line and paragraph separators.
const NOT_DRAWN = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/u;

// Code point -> one language (or "markup") that uses it, for the failure message.
async function usedCodePoints() {
  const page = await loadPage();
  const languages = page.json("I18N_LANGUAGES");
  const locales = page.json("I18N_LOCALES");
  const used = new Map();
  const note = (text, where) => {
    for (const ch of String(text)) {
      if (NOT_DRAWN.test(ch) || /\s/u.test(ch)) continue;
      const cp = ch.codePointAt(0);
      if (!used.has(cp)) used.set(cp, where);
    }
  };
  for (const lang of languages) note(lang.nativeName + lang.englishName, lang.code);
  for (const [code, dict] of Object.entries(locales))
    for (const text of Object.values(dict)) note(text, code);
  note(fs.readFileSync(path.join(ROOT, "src", "index.html"), "utf8"), "markup");
  return used;
}

function fcList(env, format) {
  return execFileSync("fc-list", ["--format", format], { encoding: "utf8", env });
}

// The union of the character sets of every font fontconfig lists, as sorted [first, last] ranges.
function coveredRanges(env) {
  const ranges = [];
  for (const line of fcList(env, "%{charset}\n").split("\n")) {
    for (const part of line.trim().split(/\s+/)) {
      if (!part) continue;
      const [first, last = first] = part.split("-").map((h) => parseInt(h, 16));
      assert.ok(Number.isInteger(first) && Number.isInteger(last), `charset part ${part}`);
      ranges.push([first, last]);
    }
  }
  return ranges.sort((a, b) => a[0] - b[0]);
}

async function uncovered(env) {
  const ranges = coveredRanges(env);
  const covers = (cp) => {
    let lo = 0;
    let hi = ranges.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (ranges[mid][0] <= cp) lo = mid + 1;
      else hi = mid;
    }
    // Ranges overlap, so any range starting at or before cp may reach it.
    for (let i = lo - 1; i >= 0; i--) if (ranges[i][1] >= cp) return true;
    return false;
  };
  const missing = [];
  for (const [cp, where] of await usedCodePoints()) if (!covers(cp)) missing.push([cp, where]);
  return missing;
}

function describe(missing) {
  const byWhere = new Map();
  for (const [cp, where] of missing) {
    if (!byWhere.has(where)) byWhere.set(where, []);
    byWhere.get(where).push("U+" + cp.toString(16).toUpperCase().padStart(4, "0"));
  }
  return [...byWhere].map(([where, cps]) => `${where}: ${cps.slice(0, 8).join(" ")}` +
    (cps.length > 8 ? ` and ${cps.length - 8} more` : "")).join("; ");
}

test("every code point the page can show is covered by an installed font", async () => {
  assert.ok((await usedCodePoints()).size > 2000, "the dictionaries were loaded");
  const missing = await uncovered(process.env);
  assert.deepEqual(missing, [], "no installed font covers " + describe(missing) +
    " (scripts/deps.txt must install the fonts)");
});

test("the style sheet's first font is installed", () => {
  const css = fs.readFileSync(path.join(ROOT, "src", "style.css"), "utf8");
  const stack = /body\s*\{[^}]*font-family:\s*([^;]+);/.exec(css);
  assert.ok(stack, "the body has a font stack");
  const first = stack[1].split(",")[0].trim().replace(/^"|"$/g, "");
  const families = fcList(process.env, "%{family}\n").split(/[\n,]/).map((f) => f.trim());
  assert.ok(families.includes(first), `"${first}" is not installed`);
});

test("the check finds the letters a machine with only DejaVu lacks", async (t) => {
  const dejavu = "/usr/share/fonts/truetype/dejavu";
  if (!fs.existsSync(dejavu)) return t.skip("DejaVu is not installed");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tolva-fc-"));
  try {
    const conf = path.join(dir, "fonts.conf");
    fs.writeFileSync(conf, `<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n` +
      `<fontconfig><dir>${dejavu}</dir><cachedir>${dir}/cache</cachedir></fontconfig>\n`);
    const missing = await uncovered({ ...process.env, FONTCONFIG_FILE: conf });
    const languages = new Set(missing.map(([, where]) => where));
    for (const code of ["hi", "bn", "ta", "am", "th", "km", "si", "ja"])
      assert.ok(languages.has(code), `${code} is reported (${describe(missing)})`);
    assert.ok(!languages.has("de") && !languages.has("ru"), "Latin and Cyrillic are DejaVu's");
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
