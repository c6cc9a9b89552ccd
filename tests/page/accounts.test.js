// Accounts: the allow-list, the stored list and the keys kept in the key store.

"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, fakeHost, readService } = require("./load_page.js");

test("the allow-list takes http(s) URLs on the service's hosts and their sub-domains", async () => {
  const page = await loadPage();
  const cases = [
    ["https://tolva.example/api/1/upload", true],
    ["http://tolva.example/api/1/upload", true],
    ["https://api.TOLVAIMG.example:8443/x?y#z", true],
    ["https://a.b.c.tolvahost.example", true],
    ["https://user:pw@tolva-upload.example/", true],
    ["  https://tolvapic.example/  ", true],
    ["https://tolva.example.evil.test/api", false],
    ["https://eviltolva.example/api", false],
    ["https://tolva.examplex/api", false],
    ["https://evil.test/?u=https://tolva.example", false],
    ["https://evil.test#.tolva.example", false],
    ["ftp://tolva.example/api", false],
    ["javascript://tolva.example/%0aalert(1)", false],
    ["tolva.example/api/1/upload", false],
    ["//tolva.example/api", false],
    ["", false],
    ["https://", false],
  ];
  for (const [url, want] of cases) assert.equal(page.call("isAllowedApiUrl", url), want, url);
  for (const h of readService().allowedHosts) assert.equal(page.call("isAllowedApiUrl", `https://${h}/`), true, h);
});

test("the stored list reads leniently: bad text, bad entries and repeated ids are dropped", async () => {
  const page = await loadPage();
  const parse = (text) => page.json(`(() => { const r = parseStoredSites(${JSON.stringify(text)}); return { sites: r.sites, legacy: Array.from(r.legacyKeys) }; })()`);
  for (const text of ["", "not json", "{}", '{"id":"a"}', "null", "42", '"[]"']) {
    assert.deepEqual(parse(text), { sites: [], legacy: [] }, text);
  }
  const text = JSON.stringify([
    { id: "a", name: "A", apiUrl: "https://tolva.example/api/1/upload", albumId: "al" },
    { id: "b", name: 7, apiUrl: null, apiKey: "kb", isGuest: true },
    { id: "a", name: "duplicate" },
    { name: "no id" },
    { id: "", name: "empty id" },
    null,
    ["c"],
    { id: "c", name: "C", apiUrl: "https://tolva.example/", apiKey: "" },
  ]);
  assert.deepEqual(parse(text), {
    sites: [
      { id: "a", name: "A", apiUrl: "https://tolva.example/api/1/upload", apiKey: "", albumId: "al" },
      { id: "b", name: "", apiUrl: "", apiKey: "", albumId: "" },
      { id: "c", name: "C", apiUrl: "https://tolva.example/", apiKey: "", albumId: "" },
    ],
    legacy: [["b", "kb"]],
  });
});

const URL_A = "https://tolva.example/api/1/upload";

function storedList(page) {
  return JSON.parse(page.storage.get("tolva_sites_v1"));
}

test("keys come from the key store; an account whose key is missing there has none", async () => {
  const host = fakeHost({ keys: { a: "key-a" } });
  const page = await loadPage({
    host,
    storage: {
      tolva_sites_v1: JSON.stringify([
        { id: "a", name: "A", apiUrl: URL_A, albumId: "" },
        { id: "b", name: "B", apiUrl: URL_A, albumId: "9" },
      ]),
      tolva_active_site_v1: "b",
    },
  });
  await page.eval("loadSites()");
  assert.deepEqual(page.json("sites.map((s) => [s.id, s.apiKey])"), [["a", "key-a"], ["b", ""]]);
  assert.deepEqual(page.json("getActiveSite()"), { id: "b", name: "B", apiUrl: URL_A, apiKey: "", albumId: "9" });
  assert.deepEqual(host.calls.map((c) => c.command), ["key_store_get", "key_store_get"]);
  assert.equal(page.storage.has("tolva_sites_v1"), true, "reading does not rewrite the list");
});

test("an unreadable key store leaves the accounts without keys and writes nothing", async () => {
  const host = fakeHost({ keys: { a: "key-a" }, fail: { key_store_get: "Secret Service unavailable" } });
  const page = await loadPage({ host, storage: { tolva_sites_v1: JSON.stringify([{ id: "a", name: "A", apiUrl: URL_A, albumId: "" }]) } });
  await page.eval("loadSites()");
  assert.equal(page.eval("sites[0].apiKey"), "");
  await page.eval("persistSites()");
  assert.deepEqual(host.calls.map((c) => c.command), ["key_store_get"]);
  assert.equal(host.keys.get("a"), "key-a");
});

test("keys found in an older stored list move to the key store and leave the list", async () => {
  const host = fakeHost({ keys: { b: "old-b" } });
  const page = await loadPage({
    host,
    storage: {
      tolva_sites_v1: JSON.stringify([
        { id: "a", name: "A", apiUrl: URL_A, apiKey: "key-a", albumId: "" },
        { id: "b", name: "B", apiUrl: URL_A, apiKey: "key-b", albumId: "" },
        { id: "c", name: "C", apiUrl: URL_A, albumId: "" },
      ]),
    },
  });
  await page.eval("loadSites()");
  assert.deepEqual(Object.fromEntries(host.keys), { a: "key-a", b: "key-b" });
  assert.deepEqual(storedList(page), [
    { id: "a", name: "A", apiUrl: URL_A, albumId: "" },
    { id: "b", name: "B", apiUrl: URL_A, albumId: "" },
    { id: "c", name: "C", apiUrl: URL_A, albumId: "" },
  ]);
  assert.deepEqual(page.json("sites.map((s) => s.apiKey)"), ["key-a", "key-b", ""]);
});

test("a key that cannot be moved stays in the list until a later save moves it", async () => {
  let storeDown = true;
  const host = fakeHost({ fail: { key_store_set: () => (storeDown ? "Secret Service unavailable" : null) } });
  const page = await loadPage({
    host,
    storage: { tolva_sites_v1: JSON.stringify([{ id: "a", name: "A", apiUrl: URL_A, apiKey: "key-a", albumId: "" }]) },
  });
  await page.eval("loadSites()");
  await page.eval("persistSites()");
  assert.equal(storedList(page)[0].apiKey, "key-a");
  assert.equal(host.keys.size, 0);
  assert.equal(page.eval("toasts[0]"), "Secret Service unavailable", "the store's failure is shown");
  storeDown = false;
  await page.eval("persistSites()");
  assert.equal(host.keys.get("a"), "key-a");
  assert.deepEqual(storedList(page), [{ id: "a", name: "A", apiUrl: URL_A, albumId: "" }]);
});

test("saving writes no key to local storage and only changed keys to the key store", async () => {
  const host = fakeHost({ keys: { a: "key-a" } });
  const page = await loadPage({ host, storage: { tolva_sites_v1: JSON.stringify([{ id: "a", name: "A", apiUrl: URL_A, albumId: "" }]) } });
  await page.eval("loadSites()");
  host.calls.length = 0;

  await page.eval(`upsertSite({ id: "n", name: "New", apiUrl: ${JSON.stringify(URL_A)}, apiKey: "secret-n", albumId: "" }), persistSites()`);
  assert.deepEqual(host.calls, [{ command: "key_store_set", args: { accountId: "n", apiKey: "secret-n" } }]);
  assert.equal(page.storage.get("tolva_active_site_v1"), "n");

  host.calls.length = 0;
  await page.eval(`upsertSite({ id: "a", name: "A2", apiUrl: ${JSON.stringify(URL_A)}, apiKey: "key-a", albumId: "5" }), persistSites()`);
  assert.deepEqual(host.calls, [], "an unchanged key is not written again");
  assert.deepEqual(storedList(page).map((s) => [s.id, s.name]), [["a", "A2"], ["n", "New"]], "edited in place, new appended");

  await page.eval(`upsertSite({ id: "a", name: "A2", apiUrl: ${JSON.stringify(URL_A)}, apiKey: "key-a2", albumId: "5" }), persistSites()`);
  assert.equal(host.keys.get("a"), "key-a2");
  for (const value of page.storage.values()) {
    assert.doesNotMatch(value, /key-a|secret-n|apiKey/);
  }
});

test("deleting an account deletes its key; re-creating it under its id stores the key again", async () => {
  const host = fakeHost({ keys: { a: "key-a", b: "key-b" } });
  const page = await loadPage({
    host,
    storage: {
      tolva_sites_v1: JSON.stringify([
        { id: "a", name: "A", apiUrl: URL_A, albumId: "" },
        { id: "b", name: "B", apiUrl: URL_A, albumId: "" },
      ]),
      tolva_active_site_v1: "a",
    },
  });
  await page.eval("loadSites()");
  page.eval('removeSite("b")');
  await page.eval("persistSites()");
  assert.equal(page.eval("activeSiteId"), "a", "deleting another account keeps the active one");
  assert.equal(host.keys.has("b"), false);

  page.eval('removeSite("a")');
  // Re-created at once (a form still holding it is saved): the delete must land first.
  page.eval(`upsertSite({ id: "a", name: "A", apiUrl: ${JSON.stringify(URL_A)}, apiKey: "key-a3", albumId: "" })`);
  await page.eval("persistSites()");
  assert.equal(host.keys.get("a"), "key-a3");

  page.eval('removeSite("a")');
  await page.eval("persistSites()");
  assert.equal(page.eval("activeSiteId"), "__builtin_guest__");
  assert.equal(page.storage.get("tolva_active_site_v1"), "__builtin_guest__");
  assert.deepEqual(storedList(page), []);
  assert.equal(host.keys.size, 0);
});

test("a key read that answers after a save does not undo the save", async () => {
  let release;
  const gate = new Promise((r) => (release = r));
  const host = fakeHost({ keys: { a: "stale" } });
  const invoke = host.invoke.bind(host);
  host.invoke = (command, args) => (command === "key_store_get" ? gate.then(() => invoke(command, args)) : invoke(command, args));
  const page = await loadPage({ host, storage: { tolva_sites_v1: JSON.stringify([{ id: "a", name: "A", apiUrl: URL_A, albumId: "" }]) } });
  const loaded = page.eval("loadSites()");
  page.eval(`upsertSite({ id: "a", name: "A", apiUrl: ${JSON.stringify(URL_A)}, apiKey: "fresh", albumId: "" })`);
  const saved = page.eval("persistSites()");
  release();
  await loaded;
  await saved;
  assert.equal(page.eval("sites[0].apiKey"), "fresh");
  assert.equal(host.keys.get("a"), "fresh");
});

test("the active account: guest when the id is absent, empty or names no account", async () => {
  const list = JSON.stringify([{ id: "a", name: "A", apiUrl: URL_A, albumId: "" }]);
  const guest = { id: "__builtin_guest__", name: "Guest Account", isGuest: true };
  const cases = [
    [{}, guest],
    [{ tolva_sites_v1: list, tolva_active_site_v1: "" }, guest],
    [{ tolva_sites_v1: list, tolva_active_site_v1: "gone" }, guest],
    [{ tolva_sites_v1: list, tolva_active_site_v1: "__builtin_guest__" }, guest],
    [{ tolva_sites_v1: list, tolva_active_site_v1: "a" }, { id: "a", name: "A", apiUrl: URL_A, apiKey: "k", albumId: "" }],
  ];
  for (const [storage, want] of cases) {
    const page = await loadPage({ host: fakeHost({ keys: { a: "k" } }), storage });
    await page.eval("loadSites()");
    assert.deepEqual(page.json("getActiveSite()"), want, JSON.stringify(storage));
  }
});

test("the active account is a copy: later edits do not reach a batch that holds it", async () => {
  const page = await loadPage({ host: fakeHost({ keys: { a: "k" } }), storage: { tolva_sites_v1: JSON.stringify([{ id: "a", name: "A", apiUrl: URL_A, albumId: "" }]), tolva_active_site_v1: "a" } });
  await page.eval("loadSites()");
  page.eval("globalThis.held = getActiveSite()");
  page.eval(`upsertSite({ id: "a", name: "B", apiUrl: "https://tolvaimg.example/api/1/upload", apiKey: "k2", albumId: "" })`);
  assert.deepEqual(page.json("[held.name, held.apiUrl, held.apiKey]"), ["A", URL_A, "k"]);
});

test("the account form's problems: an address off the service's hosts names them, a key of blanks is none", async () => {
  const page = await loadPage();
  const hosts = readService().allowedHosts;
  const offHosts = `Use an API URL on ${hosts.slice(0, -1).join(", ")}, or ${hosts[hosts.length - 1]}.`;
  const good = { name: "Work", apiUrl: "https://tolva.example/api/1/upload", apiKey: "k" };
  const cases = [
    ["all good", good, {}],
    ["a name of blanks is saved as the empty name", { ...good, name: "" }, {}],
    ["a key of blanks", { ...good, apiKey: "" }, { siteApiKey: "Fill in this field." }],
    ["an address elsewhere", { ...good, apiUrl: "https://tolva.example.evil.test/api" }, { siteApiUrl: offHosts }],
    ["both", { ...good, apiUrl: "", apiKey: "" }, { siteApiUrl: offHosts, siteApiKey: "Fill in this field." }],
  ];
  for (const [what, values, want] of cases) assert.deepEqual(page.json(`siteFormProblems(${JSON.stringify(values)})`), want, what);
  // In the page's language, with the list joined as that language joins one.
  page.eval("currentLang = 'de'");
  assert.match(page.eval(`apiUrlProblem("ftp://tolva.example/")`), /^Verwenden Sie eine API-URL auf tolva\.example, .* oder tolvahost\.example\.$/);
});

test("the form's heading names the account it edits", async () => {
  const page = await loadPage();
  page.eval(`sites = [{ id: "a", name: "Work", apiUrl: "https://tolva.example/", apiKey: "k", albumId: "" }]`);
  const cases = [["", "New account"], ["a", "Edit account: Work"], [page.eval("BUILTIN_GUEST_ID"), "Edit account: Guest Account"], ["gone", "New account"]];
  for (const [id, want] of cases) assert.equal(page.call("siteFormTitle", id), want, id);
});
