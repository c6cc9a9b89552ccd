// Result formats, markup escaping and the stored format and size choices.

"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { ROOT, loadPage } = require("./load_page.js");

const TASK = {
  id: "t1",
  filePath: "/pics/photo.final.JPG",
  fileName: "photo.final.JPG",
  status: "ok",
  url: "https://tolvacdn.example/i/full.jpg",
  urlViewer: "https://tolva.example/image/abc",
  mediumUrl: "https://tolvacdn.example/i/md.jpg",
  thumbUrl: "https://tolvacdn.example/i/th.jpg",
  error: "",
};

function formatted(page, task, format, size) {
  page.eval(`currentFormat = ${JSON.stringify(format)}; currentSize = ${JSON.stringify(size)};`);
  return page.call("getFormattedOutput", task);
}

const VECTORS = JSON.parse(
  fs.readFileSync(path.join(ROOT, "tests", "fixtures", "format_vectors.json"), "utf8")
);

test("the shared formatting vectors: format, size, stem and escaping as the terminal formats them", () => {
  const page = loadPage();
  assert.ok(VECTORS.formatted.length > 0);
  for (const v of VECTORS.formatted) {
    assert.equal(formatted(page, v.task, v.format, v.size), v.expected, v.name);
  }
  for (const v of VECTORS.stems) assert.equal(page.call("stripExtension", v.fileName), v.expected, v.fileName);
  for (const v of VECTORS.escapeHtml) assert.equal(page.call("escapeHtml", v.input), v.expected, v.input);
});

test("only the HTML form escapes the stem; URLs go in as they came", () => {
  const page = loadPage();
  const task = Object.assign({}, TASK, {
    fileName: "it's & more.png",
    url: "https://tolvacdn.example/a&b.png",
    urlViewer: "https://tolva.example/v?a=1&b='2'",
  });
  assert.equal(
    formatted(page, task, "html", "full"),
    `<a href="https://tolva.example/v?a=1&b='2'"><img src="https://tolvacdn.example/a&b.png" alt="it&#39;s &amp; more" /></a>`
  );
  assert.equal(
    formatted(page, task, "markdown", "full"),
    "[![it's & more](https://tolvacdn.example/a&b.png)](https://tolva.example/v?a=1&b='2')"
  );
});

test("a task that is not ok formats to the empty text", () => {
  const page = loadPage();
  for (const status of ["wait", "uploading", "err"]) {
    for (const format of ["viewer", "direct", "bbcode", "markdown", "html"]) {
      assert.equal(formatted(page, Object.assign({}, TASK, { status }), format, "full"), "", `${status}/${format}`);
    }
  }
});

test("stripExtension cuts at the last dot unless it is the first character", () => {
  const page = loadPage();
  const cases = [
    ["photo.final.JPG", "photo.final"],
    ["README", "README"],
    [".png", ".png"],
    ["a.", "a"],
    ["..png", "."],
    ["archive.tar.gz", "archive.tar"],
    ["", ""],
  ];
  for (const [name, want] of cases) assert.equal(page.call("stripExtension", name), want, name);
});

test("escapeHtml escapes the five markup characters and nothing else", () => {
  const page = loadPage();
  assert.equal(page.call("escapeHtml", `<a href="x">'&amp;'</a> ü 中`), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;amp;&#39;&lt;/a&gt; ü 中");
  assert.equal(page.call("escapeHtml", 42), "42");
  assert.equal(page.eval("escapeHtml(null)"), "null");
});

test("stored format and size fall back to viewer and full", () => {
  const cases = [
    [{ tolva_output_format_v1: "markdown", tolva_image_size_v1: "thumb" }, "markdown", "thumb"],
    [{ tolva_output_format_v1: "HTML", tolva_image_size_v1: "large" }, "viewer", "full"],
    [{ tolva_output_format_v1: "", tolva_image_size_v1: " medium" }, "viewer", "full"],
    [{}, "viewer", "full"],
  ];
  for (const [storage, format, size] of cases) {
    const page = loadPage({ storage });
    assert.equal(page.eval("readStoredChoice(STORAGE_KEY_FORMAT, OUTPUT_FORMATS, DEFAULT_FORMAT)"), format);
    assert.equal(page.eval("readStoredChoice(STORAGE_KEY_SIZE, IMAGE_SIZES, DEFAULT_SIZE)"), size);
  }
});
