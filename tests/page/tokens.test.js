// Config tokens: the exact encoding and the decoding rules.

"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("./load_page.js");

const b64 = (text) => Buffer.from(text, "utf8").toString("base64");

const SITE = {
  id: "ignored-id",
  name: "Mein Konto \"ü\" \\ 中文 \n",
  apiUrl: "https://tolva.example/api/1/upload",
  apiKey: "k/+=é",
  albumId: "",
};

test("a token is Base64 of the compact JSON of name, apiUrl, apiKey, albumId in that order", async () => {
  const page = await loadPage();
  const token = page.call("encodeConfigToken", SITE);
  const json = '{"name":"Mein Konto \\"ü\\" \\\\ 中文 \\n","apiUrl":"https://tolva.example/api/1/upload","apiKey":"k/+=é","albumId":""}';
  assert.equal(token, b64(json));
  assert.deepEqual(page.call("decodeConfigToken", token), {
    name: SITE.name,
    apiUrl: SITE.apiUrl,
    apiKey: SITE.apiKey,
    albumId: "",
  });
  const withAlbum = page.call("encodeConfigToken", Object.assign({}, SITE, { albumId: "x9" }));
  assert.equal(JSON.parse(Buffer.from(withAlbum, "base64").toString()).albumId, "x9");
});

test("decoding is forgiving Base64 over strict UTF-8 JSON", async () => {
  const page = await loadPage();
  const good = b64('{"apiUrl":"https://tolva.example/api/1/upload","apiKey":"kkk"}'); // ends in one "="
  assert.ok(good.endsWith("=") && !good.endsWith("=="));
  const twoPad = b64('{"apiUrl":"https://tolva.example/","apiKey":"kk"}');
  assert.ok(twoPad.endsWith("=="));
  // A token whose standard form holds both "+" and "/".
  const urlSafe = b64('{"apiUrl":"https://tolva.example/","apiKey":"~~>?>?"}');
  assert.match(urlSafe, /\+/);
  assert.match(urlSafe, /\//);
  const accepted = [
    ["with + and /", urlSafe],
    ["as made", good],
    ["trailing = removed", good.replace(/=+$/, "")],
    ["both = removed", twoPad.replace(/=+$/, "")],
    ["white space inside", " " + good.slice(0, 8) + "\n\t" + good.slice(8, 20) + " \r\n" + good.slice(20) + " "],
  ];
  for (const [what, token] of accepted) {
    assert.notEqual(page.call("decodeConfigToken", token), null, what);
  }
  const refused = [
    ["a single = where two are needed", twoPad.replace(/==$/, "=")],
    ["a length that leaves one over", twoPad.replace(/==$/, "") + "A"],
    ["the URL-safe alphabet", urlSafe.replace(/\+/g, "-").replace(/\//g, "_")],
    ["padding inside", good.slice(0, 8) + "=" + good.slice(8)],
    ["not Base64 at all", "this is not a token!"],
    ["not UTF-8", Buffer.from([0x7b, 0x22, 0xff, 0xfe, 0x22, 0x7d]).toString("base64")],
    ["an overlong UTF-8 form", Buffer.concat([Buffer.from('{"apiUrl":"https://tolva.example/","apiKey":"'), Buffer.from([0xc0, 0xaf]), Buffer.from('"}')]).toString("base64")],
    ["not JSON", b64("apiUrl=https://tolva.example/&apiKey=k")],
    ["JSON that is not an object", b64('["https://tolva.example/","k"]')],
    ["null", b64("null")],
    ["a string", b64('"https://tolva.example/"')],
    ["no apiKey", b64('{"name":"n","apiUrl":"https://tolva.example/"}')],
    ["an empty apiKey", b64('{"apiUrl":"https://tolva.example/","apiKey":""}')],
    ["no apiUrl", b64('{"apiKey":"k"}')],
    ["an apiKey that is a number", b64('{"apiUrl":"https://tolva.example/","apiKey":123}')],
    ["a name that is an object", b64('{"name":{"x":1},"apiUrl":"https://tolva.example/","apiKey":"k"}')],
    ["an albumId that is a number", b64('{"apiUrl":"https://tolva.example/","apiKey":"k","albumId":5}')],
    ["a byte-order mark before the JSON", Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('{"apiUrl":"https://tolva.example/","apiKey":"k"}')]).toString("base64")],
  ];
  for (const [what, token] of refused) {
    assert.equal(page.call("decodeConfigToken", token), null, what);
  }
});

test("other members are ignored and a missing name or album reads as empty", async () => {
  const page = await loadPage();
  const token = b64('{"id":"x","apiUrl":"https://tolva.example/","apiKey":"k","name":null,"extra":[1]}');
  assert.deepEqual(page.call("decodeConfigToken", token), { name: "", apiUrl: "https://tolva.example/", apiKey: "k", albumId: "" });
});

test("an imported account gets a new id and the default name in the language of the moment", async () => {
  const page = await loadPage();
  page.eval(`I18N_LOCALES.xx = Object.assign({}, I18N_LOCALES.en, { importedSiteDefaultName: "Importiert" }); currentLang = "xx";`);
  const first = page.json('siteFromToken({ name: "", apiUrl: "https://tolva.example/", apiKey: "k", albumId: "" })');
  const second = page.json('siteFromToken({ name: "Mine", apiUrl: "https://tolva.example/", apiKey: "k", albumId: "7" })');
  assert.equal(first.name, "Importiert");
  assert.equal(second.name, "Mine");
  assert.equal(second.albumId, "7");
  for (const site of [first, second]) {
    assert.match(site.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  }
  assert.notEqual(first.id, second.id);
});

test("ids are version-4 UUIDs also where crypto.randomUUID is missing", async () => {
  const page = await loadPage();
  page.eval("globalThis.crypto = { getRandomValues: (a) => globalThis.__realCrypto.getRandomValues(a) }");
  page.context.__realCrypto = require("node:crypto").webcrypto;
  const ids = new Set();
  for (let i = 0; i < 200; i++) {
    const id = page.eval("newId()");
    assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    ids.add(id);
  }
  assert.equal(ids.size, 200);
});
