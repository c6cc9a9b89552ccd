// The upload table's logic without a table: natural file-name order, file names, answers,
// the arguments of upload_image and the key they carry, which addresses become links, and
// the preview's placement and hiding.

"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { groupedPaths, loadPage, stubDocument } = require("./load_page.js");

test("natural file-name order: numbers by value, case and accents equal, stable", async () => {
  const page = await loadPage();
  const cases = [
    [["/p/img10.png", "/p/img2.png", "/p/Img1.png"], ["/p/Img1.png", "/p/img2.png", "/p/img10.png"]],
    // Same name in two folders, and names differing only in case or accent: input order kept.
    [["/b/a.png", "/a/a.png"], ["/b/a.png", "/a/a.png"]],
    [["/x/B.png", "/y/b.png", "/x/a.png"], ["/x/a.png", "/x/B.png", "/y/b.png"]],
    [["/x/é.png", "/y/e.png", "/z/E.png"], ["/x/é.png", "/y/e.png", "/z/E.png"]],
    // Only the name counts, whatever separator precedes it.
    [["C:\\z\\a2.jpg", "/a/a10.jpg", "C:/m\\a1.jpg"], ["C:/m\\a1.jpg", "C:\\z\\a2.jpg", "/a/a10.jpg"]],
    [["/p/x 010.png", "/p/x 9.png"], ["/p/x 9.png", "/p/x 010.png"]],
  ];
  for (const [input, want] of cases) {
    assert.deepEqual(page.call("sortPathsNaturally", input), want, input.join(" "));
  }
});

test("the natural order ignores case under the POSIX locale too", async () => {
  const page = await loadPage();
  // Force the engine's C-locale default, then rebuild the collator.
  page.eval(`
    const Real = Intl.Collator;
    Intl.Collator = function (locale, options) {
      return new Real(locale === undefined ? "en-US-u-va-posix" : locale, options);
    };
    nameCollator = null;`);
  assert.match(page.eval("new Intl.Collator().resolvedOptions().locale"), /posix/);
  assert.deepEqual(page.call("sortPathsNaturally", ["/p/b.png", "/p/B.png", "/p/a10.png", "/p/C.png", "/p/a9.png"]), [
    "/p/a9.png",
    "/p/a10.png",
    "/p/b.png",
    "/p/B.png",
    "/p/C.png",
  ]);
});

test("sorting in slices gives the same stable order as sorting at once", async () => {
  const page = await loadPage();
  // Several merge passes, many names that compare equal (case, accents, folders), digit runs.
  const stems = ["a", "A", "á", "b", "img", "Img", "x 9", "x 010"];
  let seed = 7;
  const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const paths = Array.from({ length: 5000 }, (_, i) => {
    const stem = stems[Math.floor(random() * stems.length)];
    return "/f" + (i % 13) + "/" + stem + Math.floor(random() * 40) + ".png";
  });
  page.context.__paths = paths;
  const sliced = await page.eval("sortPathsNaturallyInSlices(__paths)");
  assert.deepEqual(Array.from(sliced), page.call("sortPathsNaturally", paths));
});

test("two drops at once: each path listed once, each drop's rows as one block", async () => {
  const expanded = {
    "/one": ["/p/a1.png", "/p/a3.png", "/p/b2.png", "/p/a2.png"],
    "/two": ["/p/b1.png", "/p/a2.png", "/p/b2.png", "/p/a3.png"],
  };
  const host = {
    invoke(command, args) {
      if (command === "expand_image_paths") return Promise.resolve(groupedPaths(expanded[args.paths[0]]));
      return new Promise(() => {}); // uploads never answer here
    },
  };
  const page = await loadPage({ host });
  stubDocument(page);
  page.eval("enqueueFiles(['/one']); enqueueFiles(['/two']);");
  await new Promise((resolve) => setTimeout(resolve, 50));
  assert.deepEqual(page.json("tasks.map((t) => t.filePath)"), [
    "/p/a1.png", "/p/a2.png", "/p/a3.png", "/p/b2.png",
    "/p/b1.png",
  ]);
  assert.equal(page.eval(`document.getElementById("statsText").textContent`), "Total 5 · Success 0 · Failed 0");
});

test("file name: last component at either separator; the whole path when it is empty", async () => {
  const page = await loadPage();
  for (const [path, want] of [
    ["/home/u/pic.png", "pic.png"],
    ["C:\\Users\\u\\pic.JPG", "pic.JPG"],
    ["C:\\mixed/dir\\last.gif", "last.gif"],
    ["plain.webp", "plain.webp"],
    ["/ends/with/", "/ends/with/"],
  ]) {
    assert.equal(page.call("fileNameOf", path), want, path);
  }
});

test("a grouped listing gives its paths in order; what is malformed in it is passed over", async () => {
  const page = await loadPage();
  const paths = ["/p/a.png", "/p/sub/b.png", "/p/c.png", "C:\\x\\d.jpg", "top.gif"];
  assert.deepEqual(page.call("pathsOfGroups", groupedPaths(paths)), paths);
  for (const [answer, want] of [
    [null, []],
    [["/p/a.png"], []],
    [{ folder: "/p/", names: ["a.png"] }, []],
    [[{ folder: "/p/", names: ["a.png", 3, null, "b.png"] }], ["/p/a.png", "/p/b.png"]],
    [[{ folder: 1, names: ["a.png"] }, { folder: "/q/", names: "b.png" }, null, { folder: "/r/", names: ["c.png"] }], ["/r/c.png"]],
  ]) {
    assert.deepEqual(page.call("pathsOfGroups", answer), want, JSON.stringify(answer));
  }
});

function applied(page, answer) {
  page.eval(`__task = newTask("/p/a.png")`);
  page.eval(`applyUploadAnswer(__task, ${JSON.stringify(answer)})`);
  return page.json("__task");
}

test("upload answers: success needs a url; missing sizes fall back to it; failures get a text", async () => {
  const page = await loadPage();
  const url = "https://tolvacdn.example/i/a.png";
  let task = applied(page, { success: true, url, urlViewer: null, mediumUrl: "", thumbUrl: undefined, error: null });
  assert.deepEqual(
    [task.status, task.url, task.urlViewer, task.mediumUrl, task.thumbUrl, task.error],
    ["ok", url, url, url, url, ""]
  );
  task = applied(page, { success: true, url, urlViewer: "https://tolva.example/v/a", mediumUrl: "m", thumbUrl: "t" });
  assert.deepEqual([task.urlViewer, task.mediumUrl, task.thumbUrl], ["https://tolva.example/v/a", "m", "t"]);

  for (const [answer, error] of [
    [{ success: true, url: "", error: "Image too large" }, "Image too large"],
    [{ success: true, url: "", error: null }, "Unknown error"],
    [{ success: false, url: url, error: "Quota exceeded" }, "Quota exceeded"],
    [{ success: false, error: "" }, "Unknown error"],
    [{ success: "true", url }, "Unknown error"],
    [null, "Unknown error"],
  ]) {
    task = applied(page, answer);
    assert.deepEqual([task.status, task.error, task.url], ["err", error, ""], JSON.stringify(answer));
  }
});

test("a failed call and a call that answers both end the task", async () => {
  const calls = [];
  const host = {
    invoke(command, args) {
      calls.push({ command, args });
      if (args.filePath.endsWith("bad.png")) return Promise.reject(new Error("Failed to read local file: gone"));
      return Promise.resolve({ success: true, url: "https://tolvacdn.example/" + args.filePath.slice(3) });
    },
  };
  const page = await loadPage({ host });
  stubDocument(page);
  page.eval(`__a = newTask("/p/good.png"); __b = newTask("/p/bad.png"); tasks = [__a, __b];`);
  await page.eval(`processQueue([__a, __b], { id: "s1", apiUrl: "https://tolva.example/api/1/upload", apiKey: "k", albumId: "" })`);
  assert.deepEqual(page.json("[__a.status, __a.url, __b.status, __b.error]"), [
    "ok",
    "https://tolvacdn.example/good.png",
    "err",
    "Failed to read local file: gone",
  ]);
  assert.equal(page.eval(`document.getElementById("statsText").textContent`), "Total 2 · Success 1 · Failed 1");
  const { requestId, ...args } = JSON.parse(JSON.stringify(calls[0].args));
  assert.deepEqual(args, {
    filePath: "/p/good.png",
    apiUrl: "https://tolva.example/api/1/upload",
    apiKey: "k",
    albumId: null,
    isGuest: false,
    accountId: "s1",
    accountName: "",
    history: true,
    skipUploaded: true,
    keepLocation: false,
    maxAttempts: 3,
  });
  // Each call names its upload afresh, for its events and for Stop.
  assert.match(requestId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.notEqual(calls[1].args.requestId, requestId);
});

test("a batch started before the account's key has been read uploads with that key", async () => {
  const site = { id: "a", name: "A", apiUrl: "https://tolva.example/api/1/upload", albumId: "" };
  for (const start of [
    "enqueueFiles(['/p/new.png'])",
    "(tasks = [Object.assign(newTask('/p/old.png'), { status: 'err', error: 'x' })], retryFailed())",
  ]) {
    let release;
    const keyRead = new Promise((resolve) => (release = resolve));
    const uploads = [];
    const host = {
      invoke(command, args) {
        if (command === "key_store_get") return keyRead.then(() => "key-a");
        if (command === "expand_image_paths") return Promise.resolve(groupedPaths(args.paths));
        if (command !== "upload_image") return Promise.resolve(null);
        uploads.push(JSON.parse(JSON.stringify(args)));
        return Promise.resolve({ success: true, url: "https://tolvacdn.example/i.png" });
      },
    };
    const page = await loadPage({ host, storage: { tolva_sites_v1: JSON.stringify([site]), tolva_active_site_v1: "a" } });
    stubDocument(page);
    const loaded = page.eval("loadSites()");
    const batch = page.eval(start);
    await new Promise((resolve) => setTimeout(resolve, 20));
    release();
    await loaded;
    await batch;
    assert.deepEqual(uploads.map((u) => [u.apiUrl, u.apiKey]), [[site.apiUrl, "key-a"]], start);
  }
});

test("Retry Failed sends each row through the account it was sent with, whichever is active", async () => {
  const A = { id: "a", name: "A", apiUrl: "https://tolva.example/api/1/upload", albumId: "" };
  const B = { id: "b", name: "B", apiUrl: "https://tolvaimg.example/api/1/upload", albumId: "" };
  const uploads = [];
  const host = {
    invoke(command, args) {
      if (command === "key_store_get") return Promise.resolve("key-" + args.accountId);
      if (command !== "upload_image") return Promise.resolve(null);
      uploads.push([args.filePath, args.accountId, args.apiUrl, args.apiKey]);
      return Promise.resolve({ success: false, error: "refused" });
    },
  };
  const page = await loadPage({ host, storage: { tolva_sites_v1: JSON.stringify([A, B]), tolva_active_site_v1: "a" } });
  stubDocument(page);
  await page.eval("loadSites()");
  page.eval("tasks = ['/p/1.png', '/p/2.png', '/p/3.png', '/p/4.png'].map(newTask)");
  await page.eval("processQueue([tasks[0], tasks[1]], getActiveSite())");
  page.eval("activeSiteId = 'b'");
  await page.eval("processQueue([tasks[2]], getActiveSite())");
  page.eval("activeSiteId = '" + "__builtin_guest__" + "'");
  await page.eval("processQueue([tasks[3]], getActiveSite())");
  assert.equal(page.eval("accountColumnShown()"), true, "three accounts: the column shows");
  uploads.length = 0;
  // The active account is the guest; B's key changed meanwhile: the retry takes it as it is now.
  page.eval("sites[1].apiKey = 'key-b2'");
  await page.eval("retryFailed()");
  assert.deepEqual(uploads.sort(), [
    ["/p/1.png", "a", A.apiUrl, "key-a"],
    ["/p/2.png", "a", A.apiUrl, "key-a"],
    ["/p/3.png", "b", B.apiUrl, "key-b2"],
    ["/p/4.png", "__builtin_guest__", "", ""],
  ]);

  // A is deleted: its rows say so and are sent nowhere until an account is chosen for them.
  page.eval("removeSite('a')");
  assert.equal(page.eval("accountCellHtml(tasks[0])"), '<span class="account-gone">A (deleted)</span>');
  uploads.length = 0;
  await page.eval("retryFailed()");
  assert.deepEqual(uploads.map((u) => u[0]).sort(), ["/p/3.png", "/p/4.png"]);
  assert.deepEqual(page.json("orphanedRetries.map((task) => task.filePath)"), ["/p/1.png", "/p/2.png"]);
  assert.equal(page.eval("document.getElementById('retryAccountDesc').textContent"),
    "2 files were sent with an account that no longer exists. Choose the account to retry them through.");
  uploads.length = 0;
  page.eval("document.getElementById('retryAccountSelect').value = 'b'");
  await page.eval("onRetryAccountConfirm()");
  assert.deepEqual(uploads.sort(), [
    ["/p/1.png", "b", B.apiUrl, "key-b2"],
    ["/p/2.png", "b", B.apiUrl, "key-b2"],
  ]);
  assert.deepEqual(page.json("tasks.map((task) => task.account.id)"), ["b", "b", "b", "__builtin_guest__"]);
});

test("upload_image arguments for the guest and for accounts, with the history settings", async () => {
  const page = await loadPage();
  const task = { filePath: "/p/a.png" };
  const guestArgs = {
    filePath: "/p/a.png", apiUrl: "", apiKey: "", albumId: null, isGuest: true,
    accountId: "__builtin_guest__", accountName: "Guest Account", history: true, skipUploaded: true, keepLocation: false,
  };
  assert.deepEqual(page.call("uploadArgs", task, { id: "__builtin_guest__", name: "Guest Account", apiUrl: "https://x", apiKey: "k" }), guestArgs);
  // Any account marked as the guest is recorded as the guest.
  assert.deepEqual(page.call("uploadArgs", task, { id: "other", name: "Guest Account", isGuest: true, albumId: "a1" }), guestArgs);
  const account = { id: "s", name: "Mine", apiUrl: "https://tolva.example/api/1/upload", apiKey: "k", albumId: "a1" };
  const accountArgs = {
    filePath: "/p/a.png", apiUrl: "https://tolva.example/api/1/upload", apiKey: "k", albumId: "a1", isGuest: false,
    accountId: "s", accountName: "Mine", history: true, skipUploaded: true, keepLocation: false,
  };
  assert.deepEqual(page.call("uploadArgs", task, account), accountArgs);
  // The two settings go out as they are set: each on its own.
  for (const [keep, reuse] of [[false, true], [true, false], [false, false]]) {
    page.eval(`keepHistory = ${keep}; reuseUploads = ${reuse}`);
    assert.deepEqual(page.call("uploadArgs", task, account), { ...accountArgs, history: keep, skipUploaded: reuse });
  }
});

test("only http and https addresses count as web addresses", async () => {
  const page = await loadPage();
  for (const [text, want] of [
    ["https://tolvacdn.example/a.png", true],
    ["http://127.0.0.1:8080/t.png", true],
    ["HTTPS://TOLVA.EXAMPLE/x", true],
    ["javascript:alert(1)", false],
    [" javascript:alert(1)", false],
    ["data:image/png;base64,AAAA", false],
    ["file:///etc/passwd", false],
    ["mailto:a@b.example", false],
    ["//tolva.example/x", false],
    ["", false],
    [null, false],
  ]) {
    assert.equal(page.call("isWebUrl", text), want, String(text));
  }
});

test("preview placement", async () => {
  const page = await loadPage();
  const box = (left, top, size = 50) => ({ left, right: left + size, top, height: size });
  const W = 1000;
  const H = 700;
  for (const [name, rect, rtl, w, h, want] of [
    ["room on the right", box(300, 200), false, W, H, { left: 358, top: 129 }],
    ["near the right edge: left side", box(800, 200), false, W, H, { left: 600, top: 129 }],
    ["right to left: left side first", box(600, 200), true, W, H, { left: 400, top: 129 }],
    ["right to left without room: at the box's left edge", box(150, 200), true, 560, H, { left: 150, top: 129 }],
    ["no room on either side: kept inside", box(100, 200), false, 300, H, { left: 98, top: 129 }],
    ["narrower than the preview: margin", box(5, 200), true, 150, H, { left: 10, top: 129 }],
    ["bottom edge", box(300, 680), false, W, H, { left: 358, top: 498 }],
    ["top edge", box(300, 0), false, W, H, { left: 358, top: 10 }],
    ["rounded", box(300.4, 100.3, 50.2), false, W, H, { left: 359, top: 29 }],
  ]) {
    assert.deepEqual(page.call("placePreview", rect, w, h, rtl), want, name);
  }
});

test("the pointer moving on to a box whose thumbnail is not a web address lets the preview hide", async () => {
  const page = await loadPage();
  stubDocument(page);
  page.eval(`
    let __shown = false;
    const __pop = Object.assign(document.getElementById("thumbPreviewPopover"), { style: {} });
    __pop.classList = { add: () => (__shown = false), remove: () => (__shown = true) };
    document.documentElement = { getAttribute: () => "ltr" };
    Object.assign(globalThis, { innerWidth: 1000, innerHeight: 700 });
    const __box = { getBoundingClientRect: () => ({ left: 300, right: 350, top: 200, height: 50 }) };
    showThumbPopover(__box, "https://tolvacdn.example/th/a.png", "https://tolva.example/v/a");
    scheduleHideThumbPopover(); // the pointer left the first box ...
    showThumbPopover(__box, "javascript:alert(1)", "https://tolva.example/v/b"); // ... for this one`);
  assert.equal(page.eval("__shown"), true, "shown until the delay has passed");
  await new Promise((resolve) => setTimeout(resolve, 250));
  assert.deepEqual(page.json("[__shown, previewTarget]"), [false, ""]);
});

test("a drop's files whose names are not UTF-8 text are named in a toast, not passed over", async () => {
  const F = "\ufffd";
  const cases = [
    {
      what: "beside other files",
      answer: [{ folder: "/p/", names: ["ok.png"] }, { notUtf8: [`/p/caf${F}.jpg`] }],
      rows: ["/p/ok.png"],
      toasts: [`Files not added because their names are not UTF-8 (1): caf${F}.jpg`],
    },
    {
      what: "alone in their folder",
      answer: [{ notUtf8: ["/q/a" + F + ".png", "/q/b" + F + ".png", "/q/c" + F + ".png", "/q/d" + F + ".png"] }],
      rows: [],
      toasts: [`Files not added because their names are not UTF-8 (4): a${F}.png, b${F}.png, c${F}.png, \u2026`],
    },
    { what: "none", answer: [], rows: [], toasts: ["No new valid images found (JPG/PNG/GIF/WebP)"] },
    {
      what: "dropped themselves",
      drop: { type: "drop", paths: ["/p"], notUtf8: [`/d/${F}.png`] },
      answer: [{ folder: "/p/", names: ["ok.png"] }],
      rows: ["/p/ok.png"],
      toasts: [`Files not added because their names are not UTF-8 (1): ${F}.png`],
    },
  ];
  for (const c of cases) {
    const host = {
      invoke(command) {
        if (command === "expand_image_paths") return Promise.resolve(c.answer);
        return new Promise(() => {}); // uploads never answer here
      },
    };
    const page = await loadPage({ host });
    stubDocument(page);
    page.context.__drop = c.drop || { type: "drop", paths: ["/dropped"] };
    page.eval("onDragDrop(__drop); 0");
    await new Promise((resolve) => setTimeout(resolve, 20));
    assert.deepEqual(page.json("tasks.map((t) => t.filePath)"), c.rows, c.what);
    assert.deepEqual(Array.from(page.context.toasts), c.toasts, c.what);
  }
});
