// Result formats, markup escaping and the stored format and size choices.

"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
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

test("the shared formatting vectors: format, size, stem and escaping as the terminal formats them", async () => {
  const page = await loadPage();
  assert.ok(VECTORS.formatted.length > 0);
  for (const v of VECTORS.formatted) {
    assert.equal(formatted(page, v.task, v.format, v.size), v.expected, v.name);
  }
  for (const v of VECTORS.stems) assert.equal(page.call("stripExtension", v.fileName), v.expected, v.fileName);
  for (const v of VECTORS.escapeHtml) assert.equal(page.call("escapeHtml", v.input), v.expected, v.input);
});

const FORMATS = ["viewer", "direct", "bbcode", "markdown", "html"];

// The formats' own readers (libcmark, Python's html.parser, the BBCode tag grammar) over texts.
function readBack(items) {
  const out = execFileSync("/usr/bin/python3", [path.join(ROOT, "tests", "formats", "read_back.py")], {
    input: JSON.stringify(items),
    encoding: "utf8",
  });
  return JSON.parse(out);
}

// What each reader must find in a hostile case's text, from the vector's "read" member.
function expectedReading(read, format) {
  const viewer = read[format + "Viewer"] !== undefined ? read[format + "Viewer"] : read.viewer;
  const image = read[format + "Image"] !== undefined ? read[format + "Image"] : read.image;
  if (format === "markdown") {
    return { shape: "document(paragraph(link(image(text))))", link: viewer, image, alt: read.alt };
  }
  if (format === "html") {
    return { shape: "a(img)", data: "", href: viewer, src: image, alt: read.alt, attributes: [["href"], ["src", "alt"]] };
  }
  return { shape: "url(img)", url: viewer, img: image };
}

test("hostile names and answers: every format keeps its shape as its reader reads it, on one line", async () => {
  const page = await loadPage();
  assert.ok(VECTORS.hostile.length >= 15);
  const texts = [];
  for (const v of VECTORS.hostile) {
    for (const format of FORMATS) {
      const text = formatted(page, v.task, format, v.size);
      assert.equal(text, v.expected[format], `${v.name}: ${format}`);
      assert.doesNotMatch(text, /[\n\r\t\f\u2028\u2029]/, `${v.name}: ${format} on one line`);
      const needs = [format !== "direct" && v.read.viewer, format !== "viewer" && v.read.image].filter((x) => x !== false);
      assert.equal(text === "", needs.includes(null), `${v.name}: ${format} is empty exactly when an address is missing`);
      if (text !== "" && format !== "viewer" && format !== "direct") texts.push({ v, format, text });
      else if (text !== "") assert.equal(text, format === "viewer" ? v.read.viewer : v.read.image, `${v.name}: ${format}`);
    }
  }
  const readings = readBack(texts.map(({ format, text }) => ({ format, text })));
  texts.forEach(({ v, format }, i) => {
    assert.deepEqual(readings[i], expectedReading(v.read, format), `${v.name}: ${format} read back`);
  });
});

test("the reader sees the old raw forms as reshaped, so the read-back check can fail", () => {
  const [markdown, html, bbcode] = readBack([
    { format: "markdown", text: "[![a](javascript:alert(1))x](https://tolvacdn.example/a.png)](https://tolva.example/i/a)" },
    { format: "html", text: '<a href="https://tolva.example/i/q"onmouseover="alert(1)"><img src="x" alt="a" /></a>' },
    { format: "bbcode", text: "[url=https://tolva.example/a]b][img]https://tolvacdn.example/a.png[/img][/url]" },
  ]);
  assert.notDeepEqual(markdown, expectedReading({ alt: "a](javascript:alert(1))x", viewer: "https://tolva.example/i/a", image: "https://tolvacdn.example/a.png" }, "markdown"));
  assert.equal(markdown.image, "javascript:alert(1)");
  assert.deepEqual(html.attributes[0], ["href", "onmouseover"]);
  assert.equal(bbcode.shape, "unreadable");
});

test("a row whose answer lacks the address for the format and size says so, and copies nothing", async () => {
  const page = await loadPage();
  const written = [];
  page.context.navigator.clipboard = { writeText: (text) => (written.push(text), Promise.resolve()) };
  const task = Object.assign({}, TASK, { mediumUrl: "javascript:alert(1)" });
  page.eval(`tasks = [${JSON.stringify(task)}]; currentFormat = "html"; currentSize = "medium";`);
  const detail = page.call("detailHtml", task);
  assert.match(detail, /class="detail-note"/);
  assert.ok(detail.includes(page.call("t", "noWebAddress")), detail);
  assert.doesNotMatch(detail, /javascript/);
  await page.eval(`copySingleTask(${JSON.stringify(task.id)})`);
  assert.deepEqual(written, []);
  assert.deepEqual(page.context.toasts, [page.call("t", "noWebAddress")]);
  // The same row at the full size formats as ever.
  page.eval('currentSize = "full";');
  assert.doesNotMatch(page.call("detailHtml", task), /detail-note/);
  await page.eval(`copySingleTask(${JSON.stringify(task.id)})`);
  assert.equal(written.length, 1);
  assert.match(written[0], /^<a href="https:\/\/tolva\.example\/image\/abc">/);
});

test("a task that is not ok formats to the empty text", async () => {
  const page = await loadPage();
  for (const status of ["wait", "uploading", "err"]) {
    for (const format of ["viewer", "direct", "bbcode", "markdown", "html"]) {
      assert.equal(formatted(page, Object.assign({}, TASK, { status }), format, "full"), "", `${status}/${format}`);
    }
  }
});

test("stripExtension cuts at the last dot unless it is the first character", async () => {
  const page = await loadPage();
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

test("escapeHtml escapes the five markup characters and nothing else", async () => {
  const page = await loadPage();
  assert.equal(page.call("escapeHtml", `<a href="x">'&amp;'</a> ü 中`), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;amp;&#39;&lt;/a&gt; ü 中");
  assert.equal(page.call("escapeHtml", 42), "42");
  assert.equal(page.eval("escapeHtml(null)"), "null");
});

test("stored format and size fall back to viewer and full", async () => {
  const cases = [
    [{ tolva_output_format_v1: "markdown", tolva_image_size_v1: "thumb" }, "markdown", "thumb"],
    [{ tolva_output_format_v1: "HTML", tolva_image_size_v1: "large" }, "viewer", "full"],
    [{ tolva_output_format_v1: "", tolva_image_size_v1: " medium" }, "viewer", "full"],
    [{}, "viewer", "full"],
  ];
  for (const [storage, format, size] of cases) {
    const page = await loadPage({ storage });
    assert.equal(page.eval("readStoredChoice(STORAGE_KEY_FORMAT, OUTPUT_FORMATS, DEFAULT_FORMAT)"), format);
    assert.equal(page.eval("readStoredChoice(STORAGE_KEY_SIZE, IMAGE_SIZES, DEFAULT_SIZE)"), size);
  }
});
