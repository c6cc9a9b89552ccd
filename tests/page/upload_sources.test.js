// Upload options (per account, per batch), images added by address and what a paste queues:
// the arguments upload_image receives, what is stored, and the config token left as it was.

"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { groupedPaths, loadPage, stubDocument } = require("./load_page.js");

const ACCOUNT = { id: "s1", name: "Mine", apiUrl: "https://tolva.example/api/1/upload", apiKey: "k", albumId: "a1" };

// A host that answers every upload at once and records the calls.
function recordingHost() {
  const calls = [];
  return {
    calls,
    uploads: () => calls.filter((c) => c.command === "upload_image").map((c) => c.args),
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      if (command === "upload_image") return Promise.resolve({ success: true, url: "https://tolvacdn.example/x.png" });
      if (command === "expand_image_paths") return Promise.resolve(groupedPaths(args.paths));
      return Promise.resolve(null);
    },
  };
}

test("a config token is the same with upload options set as without", async () => {
  const page = await loadPage();
  const plain = page.call("encodeConfigToken", ACCOUNT);
  const withOptions = {
    ...ACCOUNT,
    options: { expiration: "P1D", nsfw: true, width: 800, titleFromName: true, tags: "a,b", description: "d" },
  };
  assert.equal(page.call("encodeConfigToken", withOptions), plain);
  assert.deepEqual(Object.keys(page.call("decodeConfigToken", plain)), ["name", "apiUrl", "apiKey", "albumId"]);
});

test("stored options are read strictly and written only when set", async () => {
  const stored = JSON.stringify([
    { id: "a", name: "A", apiUrl: "https://tolva.example/", options: { expiration: "PT5M", nsfw: true, width: 16, titleFromName: true, tags: " t ", description: "d" } },
    { id: "b", name: "B", apiUrl: "https://tolva.example/", options: { expiration: "PT2M", nsfw: "yes", width: 15, titleFromName: 1, tags: 5, description: "  " } },
    { id: "c", name: "C", apiUrl: "https://tolva.example/", options: { width: 10001 } },
    { id: "d", name: "D", apiUrl: "https://tolva.example/", options: { width: 10000.5, expiration: "P1Y" } },
    { id: "e", name: "E", apiUrl: "https://tolva.example/", options: ["P1D"] },
  ]);
  const page = await loadPage({ storage: { tolva_sites_v1: stored } });
  const sites = page.json("parseStoredSites(" + JSON.stringify(stored) + ").sites");
  assert.deepEqual(sites.map((s) => s.options), [
    { expiration: "PT5M", nsfw: true, width: 16, titleFromName: true, tags: "t", description: "d" },
    undefined,
    undefined,
    { expiration: "P1Y" },
    undefined,
  ]);
  page.eval("loadSites()");
  const written = JSON.parse(page.eval("storedSitesText()"));
  assert.deepEqual(written.map((s) => "options" in s), [true, false, false, true, false]);
  assert.ok(written.every((s) => !("apiKey" in s)));
});

test("the options a batch sends: the account's defaults, the line's expiry and adult flag over them", async () => {
  const page = await loadPage();
  const account = { options: { expiration: "P1W", nsfw: true, width: 1200, tags: "x" } };
  const guest = { isGuest: true, options: { expiration: "P1W" } };
  const cases = [
    ["nothing set anywhere", {}, {}, {}],
    ["the account's defaults", account, {}, { expiration: "P1W", nsfw: true, width: 1200, tags: "x" }],
    ["another expiry", account, { expiration: "PT30M" }, { expiration: "PT30M", nsfw: true, width: 1200, tags: "x" }],
    ["no expiry at all", account, { expiration: "never" }, { nsfw: true, width: 1200, tags: "x" }],
    ["not adult", account, { nsfw: false }, { expiration: "P1W", nsfw: false, width: 1200, tags: "x" }],
    ["the line alone", {}, { expiration: "P6M", nsfw: true }, { expiration: "P6M", nsfw: true }],
    // The guest's uploads are deleted after three months whatever is asked: the line's expiry
    // counts for the guest only up to that limit, and "never" leaves the guest's own default.
    ["the guest within its limit", guest, { expiration: "P3M" }, { expiration: "P3M" }],
    ["the guest past its limit", guest, { expiration: "P6M", nsfw: true }, { expiration: "P1W", nsfw: true }],
    ["the guest and never", guest, { expiration: "never" }, { expiration: "P1W" }],
  ];
  for (const [what, site, line, want] of cases) {
    assert.deepEqual(page.call("batchUploadOptions", site, page.call("parseBatchOptions", line)), want, what);
  }
  // The guest's choices end at its limit; an account's go on to a year.
  const guestChoices = page.json("expiryChoices(true)");
  assert.equal(guestChoices[guestChoices.length - 1], "P3M");
  assert.equal(page.json("expiryChoices(false)").slice(-1)[0], "P1Y");
  // The line as stored: anything but its own values is dropped.
  assert.deepEqual(page.call("parseBatchOptions", { expiration: "PT1M", nsfw: "true" }), {});
});

test("upload_image arguments: options only when set, the title from the file's stem, addresses as sourceUrl", async () => {
  const page = await loadPage();
  const file = page.json(`newTask("/p/holiday.photo.jpg")`);
  const address = page.json(`newAddressTask("https://img.example/a/b/cat%20one.png?size=2")`);
  assert.equal(address.fileName, "cat one.png");
  const none = page.call("uploadArgs", file, ACCOUNT, {});
  assert.deepEqual(Object.keys(none), ["filePath", "apiUrl", "apiKey", "albumId", "isGuest", "accountId", "accountName", "history", "skipUploaded", "keepLocation"]);
  const options = { expiration: "PT1H", nsfw: false, width: 640, titleFromName: true, tags: "t1", description: "d1" };
  assert.deepEqual(page.call("uploadArgs", file, ACCOUNT, options).options, {
    expiration: "PT1H", nsfw: false, width: 640, title: "holiday.photo", tags: "t1", description: "d1",
  });
  const byAddress = page.call("uploadArgs", address, { id: "__builtin_guest__" }, { titleFromName: true });
  assert.equal(byAddress.sourceUrl, "https://img.example/a/b/cat%20one.png?size=2");
  assert.equal("filePath" in byAddress, false);
  assert.deepEqual(byAddress.options, { title: "cat one" });
  page.eval("keepLocation = true");
  assert.equal(page.call("uploadArgs", file, ACCOUNT, {}).keepLocation, true);
});

test("address lines: http and https with a host and no credentials, each line said when it is not one", async () => {
  const page = await loadPage();
  const long = "https://img.example/" + "a".repeat(2048 - 20);
  const text = [
    " https://img.example/one.png ",
    "",
    "http://127.0.0.1:8080/two.gif",
    "ftp://img.example/x.png",
    "https://user:pw@img.example/x.png",
    "https://@img.example/x.png",
    "img.example/x.png",
    "https:///x.png",
    "javascript:alert(1)",
    long,
    long + "a",
  ].join("\r\n");
  assert.equal(long.length, 2048);
  assert.deepEqual(page.call("parseAddressLines", text), {
    addresses: ["https://img.example/one.png", "http://127.0.0.1:8080/two.gif", long],
    invalid: [
      "ftp://img.example/x.png",
      "https://user:pw@img.example/x.png",
      "https://@img.example/x.png",
      "img.example/x.png",
      "https:///x.png",
      "javascript:alert(1)",
      long + "a",
    ],
  });
  for (const [address, name] of [
    ["https://img.example/dir/", "img.example"],
    ["https://img.example", "img.example"],
    ["https://img.example/%E0%A4%A.png", "%E0%A4%A.png"],
    ["https://img.example/a/%E7%8C%AB.webp#frag", "猫.webp"],
    ["https://img.example/a%2Fb.png", "a%2Fb.png"],
    ["https://img.example/a%0Ab.png", "a%0Ab.png"],
  ]) {
    assert.equal(page.call("addressFileName", address), name, address);
  }
});

test("a paste queues the saved image, copied files or addresses, and Clear removes the saved images", async () => {
  const host = recordingHost();
  const page = await loadPage({ host });
  stubDocument(page);
  const settle = () => new Promise((resolve) => setTimeout(resolve, 50));
  const uploaded = async (count) => {
    for (let waited = 0; host.uploads().length < count && waited < 10000; waited += 20) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.equal(host.uploads().length, count);
  };

  page.call("onClipboardRead", { kind: "text", text: "https://img.example/a.png\nhttps://img.example/b.jpg\n" });
  await uploaded(2);
  assert.deepEqual(host.uploads().map((a) => a.sourceUrl), ["https://img.example/a.png", "https://img.example/b.jpg"]);

  // Text that is not all addresses queues nothing.
  page.call("onClipboardRead", { kind: "text", text: "see https://img.example/c.png" });
  page.call("onClipboardRead", { kind: "none" });
  page.call("onClipboardRead", { kind: "files", paths: [] });
  await settle();
  assert.equal(host.uploads().length, 2);
  assert.deepEqual(page.json("toasts"), Array(3).fill(page.call("t", "pasteNothing")));

  page.call("onClipboardRead", { kind: "image", path: "/cache/pasted/pasted-20261219-101010-1.png" });
  await uploaded(3);
  page.call("onClipboardRead", { kind: "files", paths: ["/home/me/x.png", 7] });
  await uploaded(4);
  assert.deepEqual(host.uploads().slice(2).map((a) => a.filePath), ["/cache/pasted/pasted-20261219-101010-1.png", "/home/me/x.png"]);
  assert.deepEqual(host.calls.filter((c) => c.command === "expand_image_paths").map((c) => c.args.paths), [
    ["/cache/pasted/pasted-20261219-101010-1.png"],
    ["/home/me/x.png"],
  ]);

  page.eval("clearTasks()");
  page.eval("clearTasks()");
  assert.deepEqual(host.calls.filter((c) => c.command === "pasted_remove").map((c) => c.args), [
    { paths: ["/cache/pasted/pasted-20261219-101010-1.png"] },
  ]);
});
