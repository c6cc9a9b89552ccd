// The desktop's part of the page without a window: the order of paths named on the command line,
// the close guard around a run of uploads, Stop and Quit, and the notification at a long run's end.

"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, stubDocument } = require("./load_page.js");

const SITE = { id: "s1", apiUrl: "https://tolva.example/api/1/upload", apiKey: "k", albumId: "" };

test("named paths keep the order given, each folder's images in natural order after its name", async () => {
  const page = await loadPage();
  const cases = [
    // [found, naturally sorted; named; want]
    [["/p/a.png", "/p/trip/x9.png", "/p/trip/x10.png", "/p/z.png"], ["/p/z.png", "/p/trip", "/p/a.png"],
      ["/p/z.png", "/p/trip/x9.png", "/p/trip/x10.png", "/p/a.png"]],
    // A folder named with a trailing slash; a file named before the folder it is in goes where
    // it was named; the root.
    [["/d/a.png", "/d/b.png", "/e/c.png"], ["/e/", "/d/b.png", "/d"], ["/e/c.png", "/d/b.png", "/d/a.png"]],
    [["/a.png", "/x/b.png"], ["/x", "/"], ["/x/b.png", "/a.png"]],
    // A name that only begins like another's folder is not inside it.
    [["/p/trip2/a.png", "/p/trip/b.png"], ["/p/trip", "/p/trip2"], ["/p/trip/b.png", "/p/trip2/a.png"]],
    // Found under no name (a link the walk resolved): last, in its order.
    [["/elsewhere/q.png", "/p/a.png"], ["/p/a.png"], ["/p/a.png", "/elsewhere/q.png"]],
  ];
  for (const [sorted, named, want] of cases) {
    assert.deepEqual(page.call("inNamedOrder", sorted, named), want, named.join(" "));
  }
});

// A host whose uploads answer when told (or "Cancelled" when cancelled), with the desktop's
// operations recorded; session_rows answers when told too.
function desktopHost() {
  const pending = new Map();
  const rowsPending = [];
  const calls = [];
  return {
    calls,
    pending,
    rowsPending,
    answer(requestId, value) {
      pending.get(requestId)(value);
      pending.delete(requestId);
    },
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      if (command === "upload_image") return new Promise((resolve) => pending.set(args.requestId, resolve));
      if (command === "cancel_upload") {
        if (pending.has(args.requestId)) this.answer(args.requestId, { success: false, error: "Cancelled" });
        return Promise.resolve(null);
      }
      if (command === "session_rows") return new Promise((resolve) => rowsPending.push(resolve));
      return Promise.reject(new Error("unknown command " + command));
    },
    op(name, args) {
      calls.push({ op: name, args: JSON.parse(JSON.stringify(args)) });
      return Promise.resolve(name === "app:notify" ? true : null);
    },
  };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
const ops = (host) => host.calls.filter((c) => c.op).map((c) => [c.op, c.args]);

async function pageWithTasks(count, language = "en") {
  const host = desktopHost();
  const page = await loadPage({ host });
  stubDocument(page);
  page.context.__site = SITE;
  page.eval(`currentLang = ${JSON.stringify(language)}; tasks = [];
    appendTasks(Array.from({ length: ${count} }, (_, i) => newTask("/p/f" + i + ".png")));`);
  return { host, page };
}

test("a run guards the close while it lasts; only a long one that ended uploads is told, in the page's language", async () => {
  for (const [long, language, answers, told] of [
    [false, "en", ["ok", "err"], null],
    [true, "de", ["ok", "err", "ok"], ["Uploads abgeschlossen", "2 erfolgreich, 1 fehlgeschlagen"]],
  ]) {
    const { host, page } = await pageWithTasks(answers.length, language);
    const run = page.eval("processQueue(tasks, __site)");
    await tick();
    assert.deepEqual(ops(host), [["app:guardClose", { guard: true }]]);
    if (long) page.eval("runStartedAt -= LONG_RUN_MS + 1");
    const ids = Array.from(host.pending.keys());
    answers.forEach((kind, i) =>
      host.answer(ids[i], kind === "ok" ? { success: true, url: "https://tolvacdn.example/i.png" } : { success: false, error: "No" }));
    await run;
    const want = [["app:guardClose", { guard: true }], ["app:guardClose", { guard: false }]];
    if (told) want.push(["app:notify", { title: told[0], body: told[1] }]);
    assert.deepEqual(ops(host), want, language);
  }
});

test("Stop and Quit answers the close only once the stopped uploads and the table's rows are settled", async () => {
  const { host, page } = await pageWithTasks(3);
  page.eval("noteSessionRows({ add: tasks.map((t) => t.filePath) })");
  const run = page.eval("processQueue(tasks, __site)");
  await tick();
  page.eval("onAppEvent({ type: 'closeRequested' })");
  const quit = page.eval("stopAndQuit()");
  for (let i = 0; i < 5; i++) await tick();
  await run;
  assert.equal(host.calls.filter((c) => c.command === "cancel_upload").length, 3);
  assert.ok(!ops(host).some(([name]) => name === "app:answerClose"), "the rows are not stored yet");
  host.rowsPending.forEach((resolve) => resolve(null));
  await quit;
  await tick();
  // The run ended while quitting: the guard stays up, and no notification goes.
  assert.deepEqual(ops(host), [["app:guardClose", { guard: true }], ["app:answerClose", { quit: true }]]);
  assert.equal(page.json("tasks.map((t) => t.status).join(' ')"), "wait wait wait");
});
