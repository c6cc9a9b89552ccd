// The history view's logic without a window: records read strictly, pages asked for with the
// cursor (and answers for an earlier search dropped), the filters as history_list arguments, the
// selection (click, Shift+click, select all) and what the copy actions make of it, and, at start,
// the offer to bring back the last window's rows and the word that history is off.

"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { groupedPaths, loadPage, stubDocument } = require("./load_page.js");

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

function record(id, extra = {}) {
  const name = "img" + id + ".png";
  return {
    id,
    time: "2026-12-19T13:00:05Z",
    frontEnd: "window",
    accountId: "acc",
    accountName: "Mine",
    host: "tolva.example",
    filePath: "/p/" + name,
    fileName: name,
    size: 10,
    sha256: "ab".repeat(32),
    success: true,
    url: "https://tolvacdn.example/" + name,
    urlViewer: "https://tolva.example/v/" + id,
    mediumUrl: "https://tolvacdn.example/md/" + name,
    thumbUrl: "https://tolvacdn.example/th/" + name,
    error: null,
    ...extra,
  };
}

// A history store in memory answering history_list newest first (records are given newest first)
// by an offset cursor; `hold` keeps answers back until released.
function historyHost(records, options = {}) {
  const calls = [];
  const held = [];
  const host = {
    calls,
    held,
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      if (command === "history_list") {
        const from = args.cursor === null ? 0 : Number(args.cursor);
        const found = records.filter((r) => !args.text || r.fileName.includes(args.text));
        const page = found.slice(from, from + args.limit);
        const answer = { records: page, nextCursor: from + args.limit < found.length ? String(from + args.limit) : null };
        if (options.hold) return new Promise((resolve) => held.push(() => resolve(answer)));
        return Promise.resolve(answer);
      }
      if (options.answers && command in options.answers) {
        const value = options.answers[command];
        return value instanceof Error ? Promise.reject(value) : Promise.resolve(value);
      }
      return Promise.resolve(null);
    },
  };
  return host;
}

async function historyPage(records, options) {
  const host = historyHost(records, options);
  const page = await loadPage({ host });
  stubDocument(page);
  const written = [];
  page.context.navigator.clipboard = { writeText: (text) => (written.push(text), Promise.resolve()) };
  return { host, page, written };
}

const listCalls = (host) => host.calls.filter((c) => c.command === "history_list").map((c) => c.args);

test("records are read strictly: malformed ones are left out, the rest kept as given", async () => {
  const page = await loadPage();
  const good = record(7);
  assert.deepEqual(page.call("parseRecord", good).id, 7);
  // No file name: the path's last part.
  assert.equal(page.call("parseRecord", { ...good, fileName: null }).fileName, "img7.png");
  for (const [what, bad] of [
    ["id as text", { ...good, id: "7" }],
    ["fractional id", { ...good, id: 7.5 }],
    ["success as text", { ...good, success: "true" }],
    ["no path", { ...good, filePath: undefined }],
    ["local time", { ...good, time: "2026-12-19T13:00:05" }],
    ["time with an offset", { ...good, time: "2026-12-19T13:00:05+02:00" }],
    ["no date", { ...good, time: "13:00:05Z" }],
    ["an array", [good]],
    ["null", null],
  ]) {
    assert.equal(page.call("parseRecord", bad), null, what);
  }
  assert.throws(() => page.eval("parseHistoryPage({ records: {} })"), /malformed/);
  assert.throws(() => page.eval("parseHistoryPage({ records: [], nextCursor: 5 })"), /malformed/);
  assert.deepEqual(page.json("parseHistoryPage({ records: [null, " + JSON.stringify(good) + "] }).records.map((r) => r.id)"), [7]);
});

test("pages come with the cursor; select all loads the rest in big pages; a newer search drops older answers", async () => {
  const records = Array.from({ length: 450 }, (_, i) => record(450 - i));
  const { host, page } = await historyPage(records);
  await page.eval("setHistoryQuery(emptyHistoryQuery())");
  assert.equal(page.eval("historyView.records.length"), 200);
  assert.deepEqual(listCalls(host).map((a) => [a.cursor, a.limit]), [[null, 200]]);
  page.eval("chooseAllHistory(true)");
  const chosen = await page.eval("chosenRecords()");
  assert.deepEqual(Array.from(chosen, (r) => r.id), records.map((r) => r.id));
  assert.deepEqual(listCalls(host).map((a) => [a.cursor, a.limit]), [[null, 200], ["200", 500]]);
  // Nothing further is asked for once the end is reached.
  await page.eval("loadHistoryPage()");
  assert.equal(listCalls(host).length, 2);

  const slow = await historyPage(records, { hold: true });
  const first = slow.page.eval("setHistoryQuery(Object.assign(emptyHistoryQuery(), { text: 'img1' }))");
  const second = slow.page.eval("setHistoryQuery(Object.assign(emptyHistoryQuery(), { text: 'img44' }))");
  // The newer search's answer first, then the older one's.
  slow.host.held[1]();
  await second;
  slow.host.held[0]();
  await first;
  assert.deepEqual(slow.page.json("historyView.records.map((r) => r.fileName)"), ["img449.png", "img448.png", "img447.png", "img446.png", "img445.png", "img444.png", "img443.png", "img442.png", "img441.png", "img440.png", "img44.png"]);
});

test("a list that fails shows its failure and asks no further page", async () => {
  const host = { calls: 0, invoke: () => (host.calls++, Promise.reject(new Error("history is off: disk I/O error"))) };
  const page = await loadPage({ host });
  stubDocument(page);
  await page.eval("setHistoryQuery(emptyHistoryQuery())");
  assert.deepEqual(page.json("[historyView.done, historyView.error]"), [true, "history is off: disk I/O error"]);
  await page.eval("loadHistoryPage()");
  assert.equal(host.calls, 1);
});

test("the filters as history_list arguments, local days as UTC bounds", async () => {
  const zone = process.env.TZ;
  process.env.TZ = "America/New_York";
  try {
    const { host, page } = await historyPage([]);
    const set = (values) => {
      for (const [id, value] of Object.entries(values)) page.eval(`document.getElementById(${JSON.stringify(id)}).value = ${JSON.stringify(value)}`);
    };
    for (const [values, want] of [
      [{ historySearch: "", historyAccount: "", historySuccess: "", historyFrom: "", historyTo: "" }, { text: "", accountId: null, from: null, to: null, success: null }],
      [{ historySearch: "  cat 2 ", historyAccount: "__builtin_guest__", historySuccess: "ok" }, { text: "cat 2", accountId: "__builtin_guest__", from: null, to: null, success: true }],
      // Winter: five hours behind UTC; the end of the day is its last second.
      [{ historySuccess: "err", historyFrom: "2026-12-19", historyTo: "2026-12-19" }, { text: "cat 2", accountId: "__builtin_guest__", from: "2026-12-19T05:00:00Z", to: "2026-12-20T04:59:59Z", success: false }],
      // Summer time: four hours.
      [{ historyFrom: "2026-07-01", historyTo: "2026-07-31" }, { text: "cat 2", accountId: "__builtin_guest__", from: "2026-07-01T04:00:00Z", to: "2026-08-01T03:59:59Z", success: false }],
      // Days that do not exist, and other forms, are no bound.
      [{ historyFrom: "2026-02-30", historyTo: "2026-7-1" }, { text: "cat 2", accountId: "__builtin_guest__", from: null, to: null, success: false }],
    ]) {
      set(values);
      page.eval("onHistoryFilterChange(false)");
      await tick();
      const { cursor, limit, ...query } = listCalls(host).at(-1);
      assert.deepEqual(query, want, JSON.stringify(values));
      assert.deepEqual([cursor, limit], [null, 200]);
    }
    // Typing waits for a pause: three keystrokes, one search.
    const before = listCalls(host).length;
    for (const text of ["d", "do", "dog"]) {
      set({ historySearch: text });
      page.eval("onHistoryFilterChange(true)");
    }
    await new Promise((resolve) => setTimeout(resolve, 400));
    assert.deepEqual(listCalls(host).slice(before).map((a) => a.text), ["dog"]);
  } finally {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  }
});

test("click, Shift+click and select all choose what the copy actions take, successes only, in the chosen format", async () => {
  // Newest first: 6..1; record 4 failed.
  const records = [6, 5, 4, 3, 2, 1].map((id) => record(id, id === 4 ? { success: false, url: null, urlViewer: null, mediumUrl: null, thumbUrl: null, error: "Duplicated upload" } : {}));
  const { page, written } = await historyPage(records);
  await page.eval("setHistoryQuery(emptyHistoryQuery())");
  const chosenIds = () => page.eval("historyView.records.filter(isChosen).map((r) => r.id).join(' ')");
  const copy = async (separator) => {
    written.length = 0;
    const count = await page.eval(`(actionSource = historyResults, copyJoined(${JSON.stringify(separator)}))`);
    return [count, written.slice()];
  };
  const viewer = (id) => "https://tolva.example/v/" + id;

  page.eval("chooseHistoryRow(1, false)");
  page.eval("chooseHistoryRow(4, true)");
  assert.equal(chosenIds(), "5 4 3 2");
  // A Shift+click from a chosen row to one above it chooses that stretch too; a click takes one
  // row out.
  page.eval("chooseHistoryRow(0, true)");
  page.eval("chooseHistoryRow(3, false)");
  assert.equal(chosenIds(), "6 5 4 2");
  assert.deepEqual(await copy("\n"), [3, [[6, 5, 2].map(viewer).join("\n")]]);
  // Shift+click from a row just taken out takes the stretch out.
  page.eval("chooseHistoryRow(1, true)");
  assert.equal(chosenIds(), "6 2");

  page.eval("chooseAllHistory(true)");
  page.eval("chooseHistoryRow(0, false)");
  assert.equal(chosenIds(), "5 4 3 2 1");
  page.eval("currentFormat = 'markdown'; currentSize = 'thumb'");
  const md = (id) => `[![img${id}](https://tolvacdn.example/th/img${id}.png)](${viewer(id)})`;
  assert.deepEqual(await copy("\t"), [4, [[5, 3, 2, 1].map(md).join("\t")]]);
  assert.equal(page.eval("anyChosen()"), true);
  page.eval("chooseAllHistory(false)");
  assert.equal(page.eval("anyChosen()"), false);
  assert.deepEqual(await copy("\n"), [null, []]);
});

test("deleting the chosen records sends their ids and lists again from the top", async () => {
  const records = Array.from({ length: 250 }, (_, i) => record(250 - i));
  const { host, page } = await historyPage(records);
  await page.eval("setHistoryQuery(emptyHistoryQuery())");
  page.eval("chooseAllHistory(true); chooseHistoryRow(0, false); chooseHistoryRow(2, false)");
  await page.eval("deleteChosenHistory()");
  const deletes = host.calls.filter((c) => c.command === "history_delete");
  assert.deepEqual(deletes.flatMap((c) => c.args.ids), records.map((r) => r.id).filter((id) => id !== 250 && id !== 248));
  assert.deepEqual(listCalls(host).at(-1).cursor, null);
  assert.equal(page.eval("historyView.selection.all || historyView.selection.ids.size > 0"), false);
});

test("the last window's rows: offered once, brought back in order with their results, forgotten either way", async () => {
  const ok = record(1, { filePath: "/p/done.png", fileName: "done.png" });
  const failed = record(2, { filePath: "/p/bad.png", fileName: "bad.png", success: false, url: null, urlViewer: null, mediumUrl: null, thumbUrl: null, error: "Server said no" });
  const rows = [
    { filePath: "/p/done.png", record: ok },
    { filePath: "/p/bad.png", record: failed },
    { filePath: "/p/later.png", record: null },
    { filePath: "", record: null },
    { filePath: "/p/odd.png", record: { id: "x" } },
  ];
  for (const accept of [true, false]) {
    const host = historyHost([], { answers: { session_previous: { rows } } });
    const page = await loadPage({ host });
    stubDocument(page);
    await page.eval("offerRestore()");
    assert.equal(page.eval("previousRows.length"), 4);
    await page.eval(`answerRestore(${accept})`);
    await page.eval(`answerRestore(${accept})`);
    const commands = host.calls.map((c) => c.command);
    assert.deepEqual(commands.filter((c) => c === "session_forget"), ["session_forget"]);
    if (!accept) {
      assert.equal(page.eval("tasks.length"), 0);
      continue;
    }
    assert.deepEqual(page.json("tasks.map((t) => [t.fileName, t.status, t.url, t.error])"), [
      ["done.png", "ok", "https://tolvacdn.example/img1.png", ""],
      ["bad.png", "err", "", "Server said no"],
      ["later.png", "wait", "", ""],
      // A record that is not one is no result: that row waits.
      ["odd.png", "wait", "", ""],
    ]);
    assert.equal(page.eval("document.getElementById('statsText').textContent"), "Total 4 · Success 1 · Failed 1");
    // Kept for the next start as rows of this window, in one call.
    assert.deepEqual(host.calls.filter((c) => c.command === "session_rows").map((c) => c.args), [
      { add: ["/p/done.png", "/p/bad.png", "/p/later.png", "/p/odd.png"] },
    ]);
  }
  // Nothing to offer: no offer; an empty list is forgotten at once.
  for (const [answer, forgets] of [[null, 0], [{ rows: [] }, 1], ["rows", 0]]) {
    const host = historyHost([], { answers: { session_previous: answer } });
    const page = await loadPage({ host });
    stubDocument(page);
    await page.eval("offerRestore()");
    assert.equal(page.eval("previousRows"), null, JSON.stringify(answer));
    assert.equal(host.calls.filter((c) => c.command === "session_forget").length, forgets, JSON.stringify(answer));
  }
});

test("the table's rows are kept for the next start with one call per drop, removal or clear", async () => {
  const paths = Array.from({ length: 90 }, (_, i) => "/p/f" + i + ".png");
  const host = {
    calls: [],
    invoke(command, args) {
      this.calls.push({ command, args });
      if (command === "expand_image_paths") return Promise.resolve(groupedPaths(args.paths));
      return new Promise(() => {});
    },
  };
  const page = await loadPage({ host });
  stubDocument(page);
  page.context.__paths = paths;
  // Slices of ten paths, so that the drop is added in several.
  page.eval("workSlices = () => { let n = 0; return { due: () => ++n % 10 === 0, overdue: () => false, pause: () => new Promise((r) => setTimeout(r, 0)) }; }");
  // The uploads never answer: the drop's rows stay.
  page.eval("enqueueFiles(__paths)");
  const kept = () => host.calls.filter((c) => c.command === "session_rows").map((c) => c.args);
  for (let i = 0; i < 200 && kept().length === 0; i++) await new Promise((resolve) => setTimeout(resolve, 10));
  page.eval("removeTask(tasks[5])");
  page.eval("clearTasks()");
  assert.equal(kept().length, 3);
  assert.deepEqual(Array.from(kept()[0].add), page.call("sortPathsNaturally", paths));
  assert.deepEqual(JSON.parse(JSON.stringify(kept().slice(1))), [{ remove: ["/p/f5.png"] }, { clear: true }]);
});

test("history off: said once with the reason, in the page's language, and again after a change of language; on: nothing", async () => {
  for (const [answer, lang, want, other, wantOther] of [
    [{ enabled: false, error: "file is not a database\nmore", path: "/x" }, "en", "Upload history is off: its file could not be opened. file is not a database",
      "de", "Der Upload-Verlauf ist aus: Seine Datei ließ sich nicht öffnen. file is not a database"],
    [{ enabled: false, error: "disk I/O error", path: "/x" }, "de", "Der Upload-Verlauf ist aus: Seine Datei ließ sich nicht öffnen. disk I/O error",
      "en", "Upload history is off: its file could not be opened. disk I/O error"],
    [new Error("unknown command history_status"), "en", "", "de", ""],
    [{ enabled: true, error: null, path: "/x" }, "en", "", "de", ""],
  ]) {
    const page = await loadPage({ host: historyHost([], { answers: { history_status: answer } }) });
    stubDocument(page);
    page.eval(`currentLang = ${JSON.stringify(lang)}`);
    await page.eval("checkHistoryStatus()");
    assert.equal(page.eval("document.getElementById('historyNoticeText').textContent"), want);
    page.eval(`currentLang = ${JSON.stringify(other)}; showHistoryInLanguage()`);
    assert.equal(page.eval("document.getElementById('historyNoticeText').textContent"), wantOther);
  }
});

test("a reused answer makes the row successful with the already-uploaded mark, named for assistive technology", async () => {
  const page = await loadPage();
  page.eval(`__t = newTask("/p/a.png"); applyUploadAnswer(__t, { success: true, url: "https://tolvacdn.example/a.png", reused: true, historyId: 3 })`);
  assert.deepEqual(page.json("[__t.status, __t.reused]"), ["ok", true]);
  const html = page.eval("statusCellHtml(__t)");
  assert.match(html, /badge-ok/);
  assert.match(html, /role="img" title="Already uploaded" aria-label="Already uploaded"/);
  page.eval(`applyUploadAnswer(__t, { success: true, url: "https://tolvacdn.example/a.png" })`);
  assert.doesNotMatch(page.eval("statusCellHtml(__t)"), /reused-mark/);
});

test("the two settings are on unless turned off, and stored", async () => {
  for (const [stored, want] of [
    [{}, [true, true]],
    [{ tolva_keep_history_v1: "false" }, [false, true]],
    [{ tolva_reuse_uploads_v1: "false" }, [true, false]],
    [{ tolva_keep_history_v1: "nonsense", tolva_reuse_uploads_v1: "false" }, [true, false]],
  ]) {
    const page = await loadPage({ storage: stored });
    page.eval("readHistorySettings()");
    assert.deepEqual(page.json("[keepHistory, reuseUploads]"), want, JSON.stringify(stored));
  }
  const page = await loadPage();
  stubDocument(page);
  page.eval("document.getElementById('keepHistoryToggle').checked = false; document.getElementById('reuseUploadsToggle').checked = true; onHistorySettingChange()");
  assert.deepEqual([page.storage.get("tolva_keep_history_v1"), page.storage.get("tolva_reuse_uploads_v1")], ["false", "true"]);
});

test("the account filter is asked for again only after a new account or name was recorded, or records deleted", async () => {
  let uploadAnswer = null;
  const host = historyHost([record(1)], { answers: { history_accounts: [{ accountId: "acc", accountName: "Mine" }] } });
  const invoke = host.invoke;
  host.invoke = (command, args) => (command === "upload_image" ? Promise.resolve(uploadAnswer) : invoke(command, args));
  const page = await loadPage({ host });
  stubDocument(page);
  page.eval("for (const id of ['historySearch', 'historyAccount', 'historySuccess', 'historyFrom', 'historyTo']) document.getElementById(id).value = ''");
  const asked = () => host.calls.filter((c) => c.command === "history_accounts").length;
  const open = async () => {
    page.eval("openHistory()");
    for (let i = 0; i < 5; i++) await tick();
  };
  await open();
  await open();
  assert.equal(asked(), 1);
  const ok = { success: true, url: "https://tolvacdn.example/x.png" };
  for (const [site, answer, again] of [
    [{ id: "acc", name: "Mine" }, { ...ok, historyId: 4 }, false],
    // Not recorded: history off, or the image reused.
    [{ id: "new", name: "New" }, ok, false],
    [{ id: "new", name: "New" }, { ...ok, historyId: 5, reused: true }, false],
    [{ id: "acc", name: "Renamed" }, { ...ok, historyId: 6 }, true],
    [{ id: "new", name: "New" }, { success: false, error: "Rejected", historyId: 7 }, true],
  ]) {
    uploadAnswer = answer;
    const before = asked();
    await page.eval(`processQueue([newTask("/p/x.png")], ${JSON.stringify({ ...site, apiUrl: "https://tolva.example/api/1/upload", apiKey: "k" })})`);
    await open();
    assert.equal(asked() - before, again ? 1 : 0, JSON.stringify([site, answer]));
  }
  const before = asked();
  page.eval("chooseAllHistory(true)");
  await page.eval("deleteChosenHistory()");
  assert.equal(asked() - before, 1);
});

test("records that cannot be written are said the moment the host tells, with the reason, until they go in again", async () => {
  const host = historyHost([], { answers: { history_status: { enabled: true, recording: true, error: null, path: "/x" } } });
  host.onHistoryEvent = (handler) => (host.handler = handler);
  const page = await loadPage({ host });
  stubDocument(page);
  // [hidden, text]: the stand-in document keeps no classes, so hidden is the page's own state.
  const notice = () => page.json("[historyNotice === null, document.getElementById('historyNoticeText').textContent]");
  await page.eval("watchHistoryStatus()");  // as the page starts
  assert.equal(notice()[1], "");
  assert.equal(typeof host.handler, "function");
  const full = "cannot write /x: database or disk is full";
  for (const [event, want] of [
    [{ type: "historyStatus", enabled: true, recording: false, error: full + "\nmore", path: "/x", waiting: 3 },
      [false, "Uploads are not being recorded in the upload history: " + full]],
    // Records went in again: the notice that they did not goes.
    [{ type: "historyStatus", enabled: true, recording: true, error: null, path: "/x", waiting: 0 }, [true, ""]],
    [{ type: "historyStatus", enabled: true, recording: false, error: full, path: "/x" },
      [false, "Uploads are not being recorded in the upload history: " + full]],
    [{ type: "historyStatus", enabled: false, recording: false, error: "The history database is damaged: x", path: "/x" },
      [false, "Upload history is off: its file could not be opened. The history database is damaged: x"]],
    // Another kind of event, and a malformed one: nothing changes.
    [{ type: "uploadProgress", enabled: true, recording: true }, null],
    ["historyStatus", null],
  ]) {
    const before = notice();
    host.handler(event);
    const now = notice();
    if (want === null) assert.deepEqual(now, before, JSON.stringify(event));
    else assert.equal(now[0], want[0], JSON.stringify(event));
    if (want !== null && !want[0]) assert.equal(now[1], want[1]);
  }
  page.eval(`currentLang = "de"; showHistoryInLanguage()`);
  assert.equal(notice()[1], "Der Upload-Verlauf ist aus: Seine Datei ließ sich nicht öffnen. The history database is damaged: x");
});

test("a row added by address is kept and removed under its address, and comes back as an address row", async () => {
  const host = historyHost([], {
    answers: { session_previous: { rows: [{ filePath: "https://example.org/pics/b.png", record: null }, { filePath: "/p/c.png", record: null }] } },
  });
  const invoke = host.invoke;
  host.invoke = (command, args) => (command === "upload_image" ? new Promise(() => {}) : invoke(command, args));
  const page = await loadPage({ host });
  stubDocument(page);
  const kept = () => JSON.parse(JSON.stringify(host.calls.filter((c) => c.command === "session_rows").map((c) => c.args)));
  page.eval(`enqueueAddresses(["https://example.org/pics/a.png"])`);
  for (let i = 0; i < 200 && kept().length === 0; i++) await tick();
  assert.deepEqual(kept(), [{ add: ["https://example.org/pics/a.png"] }]);
  page.eval("removeTask(tasks[0])");
  assert.deepEqual(kept()[1], { remove: ["https://example.org/pics/a.png"] });

  await page.eval("offerRestore()");
  await page.eval("answerRestore(true)");
  assert.deepEqual(page.json("tasks.map((t) => [t.fileName, t.filePath, t.sourceUrl, t.status])"), [
    ["b.png", "", "https://example.org/pics/b.png", "wait"],
    ["c.png", "/p/c.png", "", "wait"],
  ]);
  assert.deepEqual(kept()[2], { add: ["https://example.org/pics/b.png", "/p/c.png"] });
});
