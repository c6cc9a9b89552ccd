// Copy and export logic: the time stamp of default file names, the items-per-row rule and
// the joining of results with a custom delimiter.

"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("./load_page.js");

test("time stamp: local YYYYMMDD_HHMM", async () => {
  const page = await loadPage();
  for (const [args, want] of [
    [[2025, 2, 7, 9, 5], "20250307_0905"],
    [[2024, 11, 31, 23, 59], "20241231_2359"],
    [[2026, 0, 1, 0, 0], "20260101_0000"],
    [[999, 5, 15, 12, 30], "09990615_1230"],
  ]) {
    page.eval(`__d = new Date(2000, 0, 1); __d.setFullYear(${args[0]}, ${args[1]}, ${args[2]}); __d.setHours(${args[3]}, ${args[4]}, 59)`);
    assert.equal(page.eval("buildTimeStamp(__d)"), want, want);
  }
  assert.match(page.eval("buildTimeStamp()"), /^\d{8}_\d{4}$/);
});

test("items per row: leading integer, 9 without one, clamped to 1..20", async () => {
  const page = await loadPage();
  for (const [value, want] of [
    ["", 9],
    ["abc", 9],
    ["-", 9],
    ["0", 1],
    ["-4", 1],
    ["1", 1],
    ["9", 9],
    ["20", 20],
    ["21", 20],
    ["35", 20],
    ["7.9", 7],
    ["1e3", 1],
    ["12abc", 12],
  ]) {
    assert.equal(page.call("parsePerRow", value), want, JSON.stringify(value));
  }
});

async function pageWithResults() {
  const page = await loadPage();
  const written = [];
  page.context.navigator.clipboard = {
    writeText: (text) => {
      written.push(text);
      return Promise.resolve();
    },
  };
  const ok = (name) => ({
    id: name,
    filePath: "/p/" + name,
    fileName: name,
    status: "ok",
    url: "https://tolvacdn.example/" + name,
    urlViewer: "https://tolva.example/v/" + name,
    mediumUrl: "https://tolvacdn.example/md/" + name,
    thumbUrl: "https://tolvacdn.example/th/" + name,
    error: "",
  });
  const others = ["wait", "uploading", "err"].map((status) => ({ ...ok(status + ".png"), status, error: status === "err" ? "x" : "" }));
  page.eval(`tasks = ${JSON.stringify([ok("a.png"), others[0], ok("b.png"), others[1], others[2], ok("c.png")])}`);
  return { page, written };
}

test("joining: only successful tasks, in list order, with the delimiter exactly as typed", async () => {
  const { page, written } = await pageWithResults();
  const links = ["a.png", "b.png", "c.png"].map((n) => "https://tolva.example/v/" + n);
  for (const delim of ["\n", "\t", "", ",", " | ", "\\n", "$&", "$1{count}{delim}", "😀"]) {
    written.length = 0;
    const count = await page.eval(`copyJoined(${JSON.stringify(delim)})`);
    assert.equal(count, 3);
    assert.deepEqual(written, [links.join(delim)], JSON.stringify(delim));
  }
  // The toast shows the delimiter as typed, placeholders and dollar signs included.
  assert.equal(page.call("t", "toastCopyCustom", { count: 3, delim: "$&{count}" }), "Copied 3 items (delimiter: $&{count})");
});

test("joining: a refused clipboard and an empty list give nothing to announce", async () => {
  const { page } = await pageWithResults();
  page.context.navigator.clipboard = { writeText: () => Promise.reject(new Error("NotAllowedError")) };
  assert.equal(await page.eval(`copyJoined(",")`), null);
  page.eval(`tasks = tasks.filter((t) => t.status !== "ok")`);
  page.context.navigator.clipboard = { writeText: () => Promise.resolve() };
  assert.equal(await page.eval(`copyJoined(",")`), null);
});
