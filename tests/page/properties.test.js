// Properties of the page functions that read outside text, over many random inputs from a seeded
// generator (the same inputs on every run): escapeHtml, the config token import handler and the
// language picker's filter.

"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, fakeHost } = require("./load_page.js");

const SEED = 0x7011a;
const ITERATIONS = 3000;

// mulberry32: a small, well-mixed 32-bit generator.
function prng(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  const pick = (list) => list[int(list.length)];
  return { next, int, pick };
}

// Pieces that random text is made of: markup and entity fragments, white space, controls,
// letters from several scripts, astral characters and lone surrogates.
const PIECES = [
  "<", ">", "\"", "'", "&", "&amp;", "&lt;", "&#39;", "&#x3c;", "&quot", "&&", ";", "=", "/",
  "<script>", "</div>", "a", "Z", "0", " ", "\t", "\n", "\r", "\u0000", "\u00a0", "\u3000",
  "é", "ß", "İ", "中文", "العربية", "Ελληνικά", "😀", "\ud83d", "\ude00", "\u200b", "\ufeff",
  "https://", "tolva.example", "{", "}", "[", "]", ":", ",", "\\", "+", "=",
];

function randomText(rng, maxPieces = 12) {
  let out = "";
  const n = rng.int(maxPieces + 1);
  for (let i = 0; i < n; i++) {
    out += rng.next() < 0.7 ? rng.pick(PIECES) : String.fromCharCode(rng.int(0x10000));
  }
  return out;
}

test("escapeHtml leaves no raw markup character and every & starts an entity it wrote", async () => {
  const page = await loadPage();
  const escapeHtml = page.context.escapeHtml;
  const rng = prng(SEED);
  const entity = /^&(amp|lt|gt|quot|#39);/;
  for (let i = 0; i < ITERATIONS; i++) {
    const input = randomText(rng, 20);
    const output = escapeHtml(input);
    assert.equal(typeof output, "string");
    assert.doesNotMatch(output, /[<>"']/, JSON.stringify(input));
    for (let at = output.indexOf("&"); at >= 0; at = output.indexOf("&", at + 1)) {
      assert.match(output.slice(at), entity, JSON.stringify(input));
    }
    // Nothing is lost: undoing the five entities gives the input back.
    const undone = output.replace(/&(amp|lt|gt|quot|#39);/g, (_, name) => (
      { amp: "&", lt: "<", gt: ">", quot: "\"", "#39": "'" }[name]));
    assert.equal(undone, input);
  }
  for (const value of [0, -1.5, null, undefined, true, ["<a>", "&"], { toString: () => "<'&'>" }]) {
    assert.doesNotMatch(escapeHtml(value), /[<>"']|&(?!(amp|lt|gt|quot|#39);)/);
  }
});

// A stand-in for the few elements the import handler and the account views touch.
function fakeDocument() {
  const element = () => ({
    value: "",
    textContent: "",
    innerHTML: "",
    children: [],
    classList: { toggle() {}, add() {}, remove() {}, contains: () => false },
    appendChild(child) {
      this.children.push(child);
      return child;
    },
    addEventListener() {},
    setAttribute() {},
    removeAttribute() {},
  });
  const byId = new Map();
  return {
    byId,
    getElementById(id) {
      if (!byId.has(id)) byId.set(id, element());
      return byId.get(id);
    },
    createElement: element,
  };
}

const b64 = (bytes) => Buffer.from(bytes).toString("base64");

// Random JSON values, mostly objects with the token's member names holding any kind of value.
function randomJson(rng, depth = 0) {
  const kinds = ["string", "number", "bool", "null", "array", "object", "token"];
  switch (depth > 3 ? rng.pick(["string", "number", "null"]) : rng.pick(kinds)) {
    case "string":
      return rng.next() < 0.3 ? rng.pick(["https://tolva.example/api/1/upload", "https://a.tolvacdn.example/", "https://evil.example/", "javascript:alert(1)", ""]) : randomText(rng, 6);
    case "number":
      return rng.pick([0, -1, 1e308, 3.5, 2 ** 53]);
    case "bool":
      return rng.next() < 0.5;
    case "null":
      return null;
    case "array":
      return Array.from({ length: rng.int(4) }, () => randomJson(rng, depth + 1));
    default: {
      const names = ["name", "apiUrl", "apiKey", "albumId", "id", "isGuest", "__proto__", "constructor", "toString", randomText(rng, 2)];
      const out = {};
      const n = rng.int(6);
      // Own members even for "__proto__", so that JSON.stringify writes them.
      for (let i = 0; i < n; i++) {
        Object.defineProperty(out, rng.pick(names), { value: randomJson(rng, depth + 1), enumerable: true, configurable: true, writable: true });
      }
      return out;
    }
  }
}

function randomToken(rng) {
  switch (rng.int(6)) {
    case 0: // Base64 of random bytes
      return b64(Array.from({ length: rng.int(64) }, () => rng.int(256)));
    case 1: // random text
      return randomText(rng, 16);
    case 2: // Base64 of random JSON
      return b64(Buffer.from(JSON.stringify(randomJson(rng)), "utf8"));
    case 3: { // a good token, then damaged or not
      const token = b64(Buffer.from(JSON.stringify({ name: randomText(rng, 4), apiUrl: rng.pick(["https://tolva.example/api/1/upload", "https://x.tolvaimg.example/", "https://evil.example/"]), apiKey: "k" + randomText(rng, 3), albumId: "" }), "utf8"));
      if (rng.next() < 0.5) return token;
      const at = rng.int(token.length + 1);
      return token.slice(0, at) + rng.pick(["=", "-", "_", " ", "\n", "A", "é", "\ud800", ""]) + token.slice(at + rng.int(3));
    }
    case 4: // raw bytes as text
      return String.fromCharCode(...Array.from({ length: rng.int(48) }, () => rng.int(256)));
    default: // Base64 alphabet soup with padding and white space in odd places
      return Array.from({ length: rng.int(40) }, () => rng.pick("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \t\n".split(""))).join("");
  }
}

test("the token import handler never throws and adds only accounts on allowed addresses", async () => {
  const page = await loadPage({ host: fakeHost() });
  const document = fakeDocument();
  page.context.document = document;
  const input = document.getElementById("configTokenInput");
  const problem = document.getElementById("configTokenProblem");
  const rng = prng(SEED + 1);
  let imported = 0;
  for (let i = 0; i < ITERATIONS; i++) {
    const token = randomToken(rng);
    const before = page.eval("sites.length");
    const toasts = page.context.toasts.length;
    const alerts = page.context.alerts.length;
    input.value = token;
    problem.textContent = "";
    assert.doesNotThrow(() => page.context.importConfigToken(), JSON.stringify(token));
    const added = page.eval("sites.length") - before;
    // A toast, or the message under the token's field (an address off the service's hosts).
    const said = page.context.toasts.length - toasts + page.context.alerts.length - alerts + (problem.textContent !== "" ? 1 : 0);
    if (added === 0) {
      // Refused or empty: one message, except for a blank field, which is ignored silently.
      assert.equal(said, token.trim() === "" ? 0 : 1, JSON.stringify(token));
      continue;
    }
    imported++;
    assert.equal(added, 1);
    const site = page.json("sites[sites.length - 1]");
    assert.equal(page.call("isAllowedApiUrl", site.apiUrl), true, site.apiUrl);
    const decoded = page.call("decodeConfigToken", token.trim());
    assert.deepEqual(
      { name: site.name, apiUrl: site.apiUrl, apiKey: site.apiKey, albumId: site.albumId },
      Object.assign({}, decoded, { name: decoded.name !== "" ? decoded.name : page.eval('t("importedSiteDefaultName")') })
    );
    assert.equal(input.value, "");
  }
  // The generator reaches the accepting path too, not only refusals.
  assert.ok(imported > 50, `${imported} imports`);
});

test("decodeConfigToken never throws and gives null or four strings", async () => {
  const page = await loadPage();
  const decode = page.context.decodeConfigToken;
  const rng = prng(SEED + 2);
  for (let i = 0; i < ITERATIONS; i++) {
    const token = randomToken(rng);
    let decoded;
    assert.doesNotThrow(() => { decoded = decode(token); }, JSON.stringify(token));
    if (decoded === null) continue;
    assert.deepEqual(Object.keys(decoded), ["name", "apiUrl", "apiKey", "albumId"]);
    for (const value of Object.values(decoded)) assert.equal(typeof value, "string");
    assert.notEqual(decoded.apiUrl, "");
    assert.notEqual(decoded.apiKey, "");
  }
});

test("the language filter never throws and gives a subset of the list in list order", async () => {
  const page = await loadPage();
  const filter = page.context.filterLanguages;
  const list = page.eval("LANGUAGES");
  assert.ok(list.length > 0);
  const words = list.flatMap((l) => [l.code, l.nativeName, l.englishName]);
  const rng = prng(SEED + 3);
  for (let i = 0; i < ITERATIONS; i++) {
    let query;
    if (rng.next() < 0.5) {
      // A piece of a real name, in mixed case, with white space around.
      const word = rng.pick(words);
      const from = rng.int(word.length);
      query = word.slice(from, from + 1 + rng.int(word.length - from));
      query = rng.next() < 0.5 ? query.toUpperCase() : query;
      query = rng.pick(["", " ", "\t", "\u3000"]) + query + rng.pick(["", " ", "\n"]);
    } else {
      query = randomText(rng, 4);
    }
    let found;
    assert.doesNotThrow(() => { found = filter(query); }, JSON.stringify(query));
    assert.ok(Array.isArray(found));
    let last = -1;
    for (const lang of found) {
      const index = list.indexOf(lang);
      assert.ok(index > last, JSON.stringify(query)); // a member of the list, in order, once
      last = index;
    }
    if (query.trim() === "") assert.equal(found.length, list.length);
  }
});
