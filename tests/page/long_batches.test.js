// Long batches without a table: Stop and Resume against a host whose uploads answer only when
// told (or when cancelled), the upload events as outside input, and the summary's estimate of
// the batch's bytes and time left.

"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { groupedPaths, loadPage, stubDocument } = require("./load_page.js");

const SITE = { id: "s1", apiUrl: "https://tolva.example/api/1/upload", apiKey: "k", albumId: "" };
const URL = "https://tolvacdn.example/i.png";

// A host whose upload_image calls wait until answered; cancel_upload answers "Cancelled" unless
// the test has said the service's answer wins. Records every call.
function pendingHost() {
  const pending = new Map();
  const calls = [];
  return {
    calls,
    pending,
    answer(requestId, value) {
      pending.get(requestId)(value);
      pending.delete(requestId);
    },
    winsOverCancel: new Set(),
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      if (command === "upload_image") return new Promise((resolve) => pending.set(args.requestId, resolve));
      if (command === "cancel_upload") {
        const wins = this.winsOverCancel.has(args.requestId);
        if (pending.has(args.requestId)) {
          this.answer(args.requestId, wins ? { success: true, url: URL } : { success: false, error: "Cancelled" });
        }
        return Promise.resolve(null);
      }
      return Promise.reject(new Error("unknown command " + command));
    },
  };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

async function pageWithTasks(count) {
  const host = pendingHost();
  const page = await loadPage({ host });
  stubDocument(page);
  page.context.__site = SITE;
  page.eval(`tasks = []; appendTasks(Array.from({ length: ${count} }, (_, i) => newTask("/p/f" + i + ".png")));`);
  return { host, page };
}

const statuses = (page) => page.json("tasks.map((t) => t.status).join(' ')");
const uploadsOf = (host) => host.calls.filter((c) => c.command === "upload_image");
const button = (page) => page.json(`[document.getElementById("stopBtn").textContent, document.getElementById("stopBtn").disabled]`);

test("Stop puts the running and the waiting rows back as waiting, none failed; Resume uploads them", async () => {
  const { host, page } = await pageWithTasks(14);
  const batch = page.eval("processQueue(tasks, __site)");
  await tick();
  assert.equal(uploadsOf(host).length, 10);
  assert.deepEqual(button(page), ["Stop", false]);
  // The third upload's answer was being read when the cancel came: the service has that image.
  const ids = uploadsOf(host).map((c) => c.args.requestId);
  host.winsOverCancel.add(ids[2]);

  page.eval("onStopClick()");
  assert.equal(statuses(page), Array(14).fill("wait").join(" "), "waiting at once");
  assert.deepEqual(button(page), ["Stop", true], "no second Stop while the cancelled ones answer");
  await batch;
  const cancels = host.calls.filter((c) => c.command === "cancel_upload").map((c) => c.args.requestId);
  assert.deepEqual(cancels, ids);
  assert.equal(uploadsOf(host).length, 10, "no waiting row started");
  assert.equal(statuses(page), ["wait", "wait", "ok", ...Array(11).fill("wait")].join(" "));
  assert.deepEqual(page.json("[currentListing().err, currentListing().wait]"), [0, 13]);
  assert.deepEqual(button(page), ["Resume (interrupted files start again)", false]);
  // The waiting rows are paused, and the summary says so.
  assert.deepEqual(page.json("tasks.filter((t) => t.status === 'wait').map((t) => statusCellHtml(t))"),
    Array(13).fill('<span class="badge badge-wait">Paused</span>'));
  assert.equal(page.eval("transferText()"), "Paused");

  // Resume: one batch of the thirteen waiting, with the account active at the press.
  page.eval(`sites = [{ id: "s2", name: "B", apiUrl: "https://tolva.example/api/2/upload", apiKey: "k2", albumId: "" }]; activeSiteId = "s2";`);
  const resumed = page.eval("onStopClick()");
  await tick();
  const again = uploadsOf(host).slice(10);
  assert.equal(again.length, 10);
  assert.ok(again.every((c) => c.args.apiUrl === "https://tolva.example/api/2/upload"));
  assert.ok(again.every((c) => !ids.includes(c.args.requestId)), "fresh requestIds");
  assert.deepEqual(button(page), ["Stop", false]);
  for (let round = 0; host.pending.size > 0; round++) {
    for (const id of Array.from(host.pending.keys())) host.answer(id, { success: true, url: URL });
    await tick();
  }
  await resumed;
  assert.equal(statuses(page), Array(14).fill("ok").join(" "));
  assert.equal(uploadsOf(host).length, 23);
  assert.deepEqual(button(page), ["Stop", true]);
});

test("the summary follows a batch's answers at most every SUMMARY_TEXT_MS, and exactly at its end", async () => {
  const { host, page } = await pageWithTasks(12);
  const stats = () => page.eval(`document.getElementById("statsText").textContent`);
  const batch = page.eval("processQueue(tasks, __site)");
  await tick();
  assert.equal(stats(), "Total 12 · Success 0 · Failed 0");
  const ids = uploadsOf(host).map((c) => c.args.requestId);
  host.answer(ids[0], { success: true, url: URL });
  host.answer(ids[1], { success: false, error: "Upload failed (HTTP 500)" });
  await tick();
  // The rows have changed; the summary waits for its next rewrite, whatever else answers.
  assert.equal(statuses(page).split(" ").slice(0, 2).join(" "), "ok err");
  assert.equal(stats(), "Total 12 · Success 0 · Failed 0");
  host.answer(ids[2], { success: true, url: URL });
  await new Promise((resolve) => setTimeout(resolve, page.eval("SUMMARY_TEXT_MS") + 50));
  assert.equal(stats(), "Total 12 · Success 2 · Failed 1");
  for (let round = 0; host.pending.size > 0; round++) {
    for (const id of Array.from(host.pending.keys())) host.answer(id, { success: true, url: URL });
    await tick();
  }
  await batch;
  assert.equal(stats(), "Total 12 · Success 11 · Failed 1", "told at once when the batch ends");
});

test("with a host that reports starts, calls go ahead of the ten and their rows wait until their upload begins", async () => {
  const { host, page } = await pageWithTasks(65);
  host.uploadEvents = ["uploadStarted", "uploadProgress", "uploadRetry"];
  const emit = (event) => page.eval(`onUploadEvent(${JSON.stringify(event)})`);
  const lanes = page.eval("JS_CONCURRENCY + UPLOAD_CALLS_AHEAD");
  assert.ok(lanes > 10 && lanes < 65);
  const batch = page.eval("processQueue(tasks, __site)");
  await tick();
  const calls = uploadsOf(host);
  assert.equal(calls.length, lanes);
  assert.ok(calls.every((c) => c.args.reportStart === true));
  assert.deepEqual(calls.map((c) => c.args.filePath), Array.from({ length: lanes }, (_, i) => "/p/f" + i + ".png"));
  assert.equal(statuses(page), Array(65).fill("wait").join(" "), "nothing shown uploading before it begins");

  const ids = calls.map((c) => c.args.requestId);
  for (const id of ids.slice(0, 10)) emit({ type: "uploadStarted", requestId: id });
  assert.equal(statuses(page), [...Array(10).fill("uploading"), ...Array(55).fill("wait")].join(" "));
  assert.deepEqual(page.json("[currentListing().wait]"), [55]);

  host.answer(ids[0], { success: true, url: URL });
  await tick();
  assert.equal(uploadsOf(host).length, lanes + 1, "the answered one's lane calls the next file");
  assert.equal(page.json("tasks[10].status"), "wait");
  // A progress report is proof enough that the upload began.
  emit({ type: "uploadProgress", requestId: ids[10], sent: 5, total: 50 });
  assert.equal(page.json("tasks[10].status"), "uploading");

  page.eval("onStopClick()");
  await batch;
  const cancels = host.calls.filter((c) => c.command === "cancel_upload").map((c) => c.args.requestId);
  const started = ids.slice(1, 11);
  const queued = uploadsOf(host).slice(11).map((c) => c.args.requestId);
  assert.deepEqual(cancels, queued.concat(started), "those waiting in the line first, then those under way");
  assert.equal(statuses(page), ["ok", ...Array(64).fill("wait")].join(" "), "the called-ahead rows are not failures");
});

test("Stop while a drop's files are still being listed keeps them waiting", async () => {
  let release;
  const listed = new Promise((resolve) => (release = resolve));
  const host = {
    calls: [],
    invoke(command, args) {
      this.calls.push(command);
      if (command === "expand_image_paths") return listed.then(() => groupedPaths(["/p/a.png", "/p/b.png"]));
      return new Promise(() => {});
    },
  };
  const page = await loadPage({ host });
  stubDocument(page);
  const drop = page.eval("enqueueFiles(['/p'])");
  assert.deepEqual(button(page), ["Stop", false]);
  page.eval("onStopClick()");
  release();
  await drop;
  assert.equal(statuses(page), "wait wait");
  // The rows are kept for the next start; nothing is uploaded.
  assert.deepEqual(host.calls, ["expand_image_paths", "session_rows"]);
  assert.deepEqual(button(page), ["Resume (interrupted files start again)", false]);
});

test("upload events: only a running upload's own, well-formed reports count", async () => {
  const { host, page } = await pageWithTasks(2);
  const batch = page.eval("processQueue(tasks, __site)");
  await tick();
  const [a, b] = uploadsOf(host).map((c) => c.args.requestId);
  page.context.__ids = { a, b };
  const emit = (event) => page.eval(`onUploadEvent(${JSON.stringify(event)})`);
  const progress = () => page.json("tasks.map((t) => [t.sent, t.total])");

  emit({ type: "uploadProgress", requestId: a, sent: 100, total: 1000 });
  assert.deepEqual(progress(), [[100, 1000], [0, 0]]);
  for (const bad of [
    { type: "uploadProgress", requestId: "someone-else", sent: 5, total: 10 },
    { type: "uploadProgress", requestId: a, sent: 1001, total: 1000 },
    { type: "uploadProgress", requestId: a, sent: -1, total: 1000 },
    { type: "uploadProgress", requestId: a, sent: "500", total: 1000 },
    { type: "uploadProgress", requestId: a, sent: 0.5, total: 1000 },
    { type: "uploadProgress", requestId: a, sent: 0, total: 0 },
    { type: "uploadRetry", requestId: a, attempt: 1, reason: "x", waitMs: 1000 },
    { type: "uploadRetry", requestId: a, attempt: 2, reason: "x", waitMs: -5 },
    { type: "uploadRetry", requestId: a, attempt: 2, reason: "x", waitMs: "soon" },
    { type: "somethingElse", requestId: a },
    { requestId: 7 },
    null,
    "uploadProgress",
  ]) {
    emit(bad);
    assert.deepEqual(progress(), [[100, 1000], [0, 0]], JSON.stringify(bad));
    assert.equal(page.eval("tasks[0].retry"), null, JSON.stringify(bad));
  }

  // A retry sends the body again from its start, and tells its wait until the next progress.
  emit({ type: "uploadRetry", requestId: a, attempt: 2, reason: "HTTP 503", waitMs: 2500 });
  assert.deepEqual(page.json("[tasks[0].sent, tasks[0].retry.attempt, tasks[0].retry.attempts, tasks[0].retry.reason]"), [0, 2, 3, "HTTP 503"]);
  assert.equal(page.eval("retrySecondsLeft(tasks[0].retry)"), 3);
  emit({ type: "uploadProgress", requestId: a, sent: 10, total: 1000 });
  assert.equal(page.eval("tasks[0].retry"), null);

  host.answer(a, { success: true, url: URL });
  host.answer(b, { success: true, url: URL });
  await batch;
  // Reports after the answer change nothing.
  emit({ type: "uploadProgress", requestId: a, sent: 20, total: 1000 });
  assert.deepEqual(progress(), [[10, 1000], [0, 0]]);
  page.eval("clearInterval(retryTicker)");
});

test("the batch's bytes: unreported files counted at the mean size, ended ones sent whole", async () => {
  const { host, page } = await pageWithTasks(12);
  const batch = page.eval("processQueue(tasks, __site)");
  await tick();
  const ids = uploadsOf(host).map((c) => c.args.requestId);
  const emit = (id, sent, total) => page.eval(`onUploadEvent(${JSON.stringify({ type: "uploadProgress", requestId: id, sent, total })})`);
  const estimate = (now) => page.json(`transferEstimate(${now})`);

  assert.equal(estimate(0), null, "nothing known before the first report");
  emit(ids[0], 1000, 4000);
  emit(ids[1], 3000, 6000);
  // Two files known (10,000 bytes), ten more at their mean of 5,000.
  assert.deepEqual(estimate(0), { sent: 4000, total: 60000, leftMs: null });
  emit(ids[0], 3000, 4000);
  // 2,000 bytes in 2 s since the first sample: 1 byte a millisecond.
  assert.deepEqual(estimate(2000), { sent: 6000, total: 60000, leftMs: 54000 });
  // The first file ends (sent whole); the second is answered with a failure: it is done too.
  host.answer(ids[0], { success: true, url: URL });
  host.answer(ids[1], { success: false, error: "Quota exceeded" });
  await tick();
  assert.deepEqual(page.json("[transferEstimate(2500).sent, transferEstimate(2500).total]"), [10000, 60000]);
  page.eval("onStopClick()");
  await batch;
  assert.equal(estimate(3000), null, "no batch runs");
  assert.deepEqual(page.json("[formatBytes(999), formatBytes(25165824 + 300), formatBytes(150e6), formatDuration(54000), formatDuration(200000), formatDuration(9000000)]"),
    ["999 byte", "25.2 MB", "150 MB", "54 sec", "4 min", "2.5 hr"]);
});

test("removing rows: counts and paths kept, numbers kept, a waiting one never uploads, a running one is cancelled", async () => {
  const { host, page } = await pageWithTasks(13);
  // The same path twice in one drop: removing one copy keeps the path listed.
  page.eval(`appendTasks([newTask("/p/f0.png")]);`);
  const batch = page.eval("processQueue(tasks.slice(0, 13), __site)");
  await tick();
  const ids = uploadsOf(host).map((c) => c.args.requestId);
  host.answer(ids[0], { success: true, url: URL });
  host.answer(ids[1], { success: false, error: "Quota exceeded" });
  await tick();
  // Now: f0 ok, f1 err, f2..f11 uploading, f12 waiting, the copy of f0 waiting (no batch).
  const remove = (name) => page.eval(`removeTask(tasks.find((t) => t.filePath === "${name}" && !t.removed))`);
  remove("/p/f0.png"); // uploaded
  remove("/p/f1.png"); // failed
  remove("/p/f5.png"); // running
  remove("/p/f12.png"); // waiting in the batch
  assert.deepEqual(host.calls.filter((c) => c.command === "cancel_upload").map((c) => c.args.requestId), [ids[5]]);
  assert.deepEqual(page.json("tasks.map((t) => t.number)"), [3, 4, 5, 7, 8, 9, 10, 11, 12, 14]);
  assert.deepEqual(page.json("[currentListing().ok, currentListing().err, currentListing().wait, currentListing().paths.has('/p/f0.png'), currentListing().paths.has('/p/f1.png')]"), [0, 0, 1, true, false]);
  assert.deepEqual(page.json("tasks.map((t) => currentListing().position.get(t))"), [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
  // The running ones answer; the freed places start nothing removed.
  for (const id of Array.from(host.pending.keys())) host.answer(id, { success: true, url: URL });
  await batch;
  assert.equal(uploadsOf(host).length, 12, "the removed waiting file never went");
  assert.deepEqual(page.json("[currentListing().ok, currentListing().wait, tasks.length]"), [9, 1, 10]);
  page.eval(`appendTasks([newTask("/p/new.png")]);`);
  assert.equal(page.eval("tasks[tasks.length - 1].number"), 15);
  page.eval("tasks = []");
  page.eval(`appendTasks([newTask("/p/again.png")]);`);
  assert.equal(page.eval("tasks[0].number"), 1, "after Clear the numbers start again");
});

test("a row whose request has gone out whole awaits the service's answer", async () => {
  const { page } = await pageWithTasks(1);
  const cell = (sent, total, retry = null) =>
    page.eval(`Object.assign(tasks[0], { status: "uploading", sent: ${sent}, total: ${total}, retry: ${retry} }), statusCellHtml(tasks[0])`);
  assert.equal(cell(100, 100), '<span class="badge badge-ing">Awaiting</span>');
  assert.match(cell(50, 100), /<progress max="100" value="50"/);
  assert.equal(cell(0, 0), '<span class="badge badge-ing">Uploading</span>', "nothing known yet");
  assert.equal(cell(100, 100, "{ attempt: 2 }"), '<span class="badge badge-ing">Uploading</span>', "a try to come");
});
