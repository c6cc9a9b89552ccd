// The host script (native/shell/host_script.js), wrapped as the native side wraps it, run in a
// script context with a window of its own: the calls it posts and how they settle, the events an
// answer carries, the channels' handlers, what a page script cannot change afterwards, the frame
// it refuses to run in, alert and close, and the links it hands to the URL opener.

"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const BODY = fs.readFileSync(
  path.resolve(__dirname, "..", "..", "native", "shell", "host_script.js"),
  "utf8"
);

// As host_script() in native/shell/host_script.cpp puts it together.
function hostScript(transport) {
  return (
    "(() => {\n  if (window !== window.top) return;\n  const transport = " +
    transport +
    ";" +
    BODY +
    "})();\n"
  );
}

// A window with the little of the DOM that the script touches. `answer(text)` is the transport:
// it gets each message's text and returns the answer's text, or a promise of it.
function start(answer, { inFrame = false, baseTarget = null } = {}) {
  const sent = [];
  const errors = [];
  const listeners = {};
  const context = vm.createContext({
    URL,
    console: { error: (e) => errors.push(e) },
    testTransport: (text) => {
      sent.push(JSON.parse(text));
      return answer(text);
    },
  });
  vm.runInContext(
    `class Element {
       constructor(parent = null, tag = "span") { this.parentElement = parent; this.tag = tag; }
       closest(selector) {
         for (let e = this; e; e = e.parentElement)
           if ((e.tag === "a" || e.tag === "area") && e.attrs && "href" in e.attrs) return e;
         return null;
       }
     }
     class HTMLAnchorElement extends Element {
       constructor(attrs, parent = null) {
         super(parent, "a"); this.attrs = attrs;
         this.href = attrs.href; this.target = attrs.target || "";
       }
       getAttribute(name) { return name in this.attrs ? this.attrs[name] : null; }
     }
     class HTMLAreaElement extends HTMLAnchorElement {
       constructor(attrs) { super(attrs); this.tag = "area"; }
     }
     Object.assign(globalThis, { Element, HTMLAnchorElement, HTMLAreaElement, window: globalThis });`,
    context
  );
  context.top = inFrame ? {} : context;
  context.addEventListener = (type, listener) => {
    listeners[type] = listener;
  };
  context.document = {
    querySelector: (selector) =>
      selector === "base[target]" && baseTarget !== null ? { target: baseTarget } : null,
  };
  vm.runInContext(hostScript("(globalThis.transportTaken = true, testTransport)"), context);
  return { context, sent, errors, listeners, host: context.tolvaHost };
}

// What a promise of the context came to: {value} or {message, errorCode, errorParams}.
async function outcome(promise) {
  try {
    return { value: await promise };
  } catch (error) {
    const got = { message: error.message };
    if ("errorCode" in error) got.errorCode = error.errorCode;
    if ("errorParams" in error) got.errorParams = JSON.parse(JSON.stringify(error.errorParams));
    return got;
  }
}

test("a call posts its kind, name and arguments, and hands out the answer's events before it settles", async () => {
  const events = [
    ["drag", { type: "drop", paths: ["/a.png"] }],
    ["upload", { type: "uploadProgress", requestId: "r", sent: 1, total: 2 }],
    ["elsewhere", { type: "x" }],
    "not an event",
    ["history", { type: "historyStatus", recording: true }],
    ["app", { type: "closeRequested" }],
  ];
  const { host, sent } = start(() => Promise.resolve(JSON.stringify([{ ok: 1 }, events])));
  const seen = [];
  host.onDragDrop((e) => seen.push(["drag", e.type]));
  host.onUploadEvent((e) => seen.push(["upload", e.type]));
  host.onHistoryEvent((e) => seen.push(["history", e.type]));
  host.onAppEvent((e) => seen.push(["app", e.type]));

  const settled = host.invoke("upload_image", { filePath: "/a.png" }).then((value) => {
    seen.push(["settled", JSON.stringify(value)]);
  });
  await settled;
  assert.deepEqual(seen, [
    ["drag", "drop"],
    ["upload", "uploadProgress"],
    ["history", "historyStatus"],
    ["app", "closeRequested"],
    ["settled", '{"ok":1}'],
  ]);

  await host.op("window:title");
  await host.invoke(7);
  await host.dialog.open();
  await host.dialog.save({ defaultName: "r.txt" });
  await host.dialog.message(12);
  await host.openUrl({ toString: () => "https://tolva.example/" });
  await host.app.version();
  await host.app.dataFolders();
  assert.deepEqual(sent, [
    { kind: "command", name: "upload_image", args: { filePath: "/a.png" } },
    { kind: "op", name: "window:title", args: {} },
    { kind: "command", name: "7", args: {} },
    { kind: "op", name: "dialog:open", args: {} },
    { kind: "op", name: "dialog:save", args: { defaultName: "r.txt" } },
    { kind: "op", name: "dialog:message", args: { text: "12" } },
    { kind: "op", name: "opener:openUrl", args: { url: "https://tolva.example/" } },
    { kind: "op", name: "app:version", args: {} },
    { kind: "op", name: "app:dataFolders", args: {} },
  ]);
});

test("failures reject with the failure text unchanged, and the answer's code beside it", async () => {
  const cases = [
    {
      what: "a failure envelope with a code and parameters",
      answer: () => '[null, [], {"message": "Upload failed (HTTP 413)", "errorCode": "http.status", "errorParams": {"status": 413}}]',
      want: { message: "Upload failed (HTTP 413)", errorCode: "http.status", errorParams: { status: 413 } },
    },
    {
      what: "an envelope without a code counts as other",
      answer: () => '[null, [], {"message": 5, "errorParams": null}]',
      want: { message: "5", errorCode: "other" },
    },
    {
      what: "a null third member is no failure",
      answer: () => '["v", [], null]',
      want: { value: "v" },
    },
    { what: "an answer that is not an array", answer: () => '{"a": 1}', want: { message: "malformed host answer" } },
    {
      what: "a refusal of the bridge, as text",
      answer: () => Promise.reject("the host bridge only answers the application's own pages"),
      want: { message: "the host bridge only answers the application's own pages" },
    },
    { what: "a refusal with a message", answer: () => Promise.reject({ message: "gone" }), want: { message: "gone" } },
    {
      what: "a transport that throws",
      answer: () => {
        throw new Error("no handler");
      },
      want: { message: "no handler" },
    },
  ];
  for (const c of cases) {
    const { host } = start(c.answer);
    assert.deepEqual(await outcome(host.invoke("export_txt", {})), c.want, c.what);
  }

  // Arguments that are no JSON never reach the transport.
  const { host, sent } = start(() => "[null, []]");
  const refused = await outcome(host.invoke("export_txt", { big: 1n }));
  assert.match(refused.message, /BigInt/);
  assert.equal(sent.length, 0);
  // Nor do answers that are not JSON settle the call as a value.
  const broken = start(() => "[1,");
  assert.ok((await outcome(broken.host.invoke("x"))).message.length > 0);
});

test("a failure's events are handed out before it rejects", async () => {
  const { host } = start(() => '[null, [["drag", {"type": "leave"}]], {"message": "no"}]');
  const seen = [];
  host.onDragDrop((e) => seen.push(e.type));
  await host.invoke("x").catch((e) => seen.push(e.message));
  assert.deepEqual(seen, ["leave", "no"]);
});

test("handlers: one that throws is reported and the rest still run; unsubscribing stops one", () => {
  const { host, errors } = start(() => "[null, []]");
  const seen = [];
  host.onUploadEvent(() => {
    throw new Error("handler broke");
  });
  const stop = host.onUploadEvent((e) => seen.push(["first", e.n]));
  host.onUploadEvent((e) => seen.push(["second", e.n]));
  host.__emit("upload", { n: 1 });
  stop();
  host.__emitAll([["upload", { n: 2 }]]);
  host.__emitAll("not a list");
  assert.deepEqual(seen, [["first", 1], ["second", 1], ["second", 2]]);
  assert.deepEqual(errors.map((e) => e.message), ["handler broke", "handler broke"]);
  assert.throws(() => host.onDragDrop("nope"), { message: "onDragDrop needs a function" });
  assert.throws(() => host.onAppEvent(), { message: "onAppEvent needs a function" });
});

test("the object is fixed, and what the page replaces later does not change how calls travel", async () => {
  const { context, host, sent } = start(() => '["v", []]');
  assert.ok(Object.isFrozen(host) && Object.isFrozen(host.dialog) && Object.isFrozen(host.app));
  assert.deepEqual([...host.uploadEvents], ["uploadStarted", "uploadProgress", "uploadRetry"]);
  assert.ok(Object.isFrozen(host.uploadEvents));
  const descriptor = Object.getOwnPropertyDescriptor(context, "tolvaHost");
  assert.deepEqual([descriptor.writable, descriptor.enumerable, descriptor.configurable], [false, false, false]);

  vm.runInContext(
    `JSON.parse = () => "forged"; JSON.stringify = () => "forged"; Promise = function () {};
     window.tolvaHost = null;`,
    context
  );
  assert.equal(context.tolvaHost, host);
  assert.equal(await host.invoke("x", { a: 1 }), "v");
  assert.deepEqual(sent, [{ kind: "command", name: "x", args: { a: 1 } }]);
});

test("in a frame the script defines nothing and never takes the transport", () => {
  const { context } = start(() => "[null, []]", { inFrame: true });
  assert.equal(context.tolvaHost, undefined);
  assert.equal(context.transportTaken, undefined);
  assert.equal(start(() => "[null, []]").context.transportTaken, true);
});

test("alert shows the native message box without waiting for it; the page cannot close its window", async () => {
  const { context, sent } = start(() => Promise.reject("box failed"));
  assert.equal(context.alert("Saved"), undefined);
  context.alert();
  context.alert(null);
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(
    sent.map((m) => [m.name, m.args.text]),
    [["dialog:message", "Saved"], ["dialog:message", ""], ["dialog:message", "null"]]
  );
  assert.equal(context.close(), undefined);
  assert.equal(sent.length, 3);
});

test("links that open a new window go to the URL opener, for http, https, mailto and tel only", async () => {
  const click = { button: 0, altKey: false, metaKey: false, ctrlKey: false, shiftKey: false, defaultPrevented: false };
  const blank = { href: "https://tolva.example/i/abc", target: "_blank" };
  const cases = [
    // [what, link attributes, event changes, base target, opened]
    ["target _blank", blank, {}, null, "https://tolva.example/i/abc"],
    ["target _BLANK, any case", { ...blank, target: "_BLANK" }, {}, null, "https://tolva.example/i/abc"],
    ["the document's base target", { href: "http://tolva.example/x" }, {}, "_blank", "http://tolva.example/x"],
    ["the link's own target before the base's", { href: "http://tolva.example/x", target: "_self" }, {}, "_blank", null],
    ["Ctrl held on a plain link", { href: "mailto:a@tolva.example" }, { ctrlKey: true }, null, "mailto:a@tolva.example"],
    ["Shift held on a plain link", { href: "tel:+123" }, { shiftKey: true }, null, "tel:+123"],
    ["a plain link", { href: "https://tolva.example/" }, {}, null, null],
    ["another button", blank, { button: 1 }, null, null],
    ["Alt held", blank, { altKey: true }, null, null],
    ["Meta held", blank, { metaKey: true }, null, null],
    ["handled by the page", blank, { defaultPrevented: true }, null, null],
    ["ftp", { ...blank, href: "ftp://tolva.example/a" }, {}, null, null],
    ["file", { ...blank, href: "file:///etc/passwd" }, {}, null, null],
    ["javascript", { ...blank, href: "javascript:alert(1)" }, {}, null, null],
    ["not an address", { ...blank, href: "::" }, {}, null, null],
  ];
  for (const [what, attrs, changes, baseTarget, opened] of cases) {
    for (const shape of ["anchor", "text inside it", "area"]) {
      const { context, listeners, sent } = start(() => '[null, []]', { baseTarget });
      const Anchor = shape === "area" ? context.HTMLAreaElement : context.HTMLAnchorElement;
      const link = new Anchor(attrs);
      const target = shape === "text inside it" ? { parentElement: link } : link;
      let prevented = false;
      listeners.click({ ...click, ...changes, target, preventDefault: () => (prevented = true) });
      await new Promise((resolve) => setImmediate(resolve));
      const urls = sent.map((m) => (m.name === "opener:openUrl" ? m.args.url : m.name));
      assert.deepEqual(urls, opened === null ? [] : [opened], `${what} (${shape})`);
      assert.equal(prevented, opened !== null, `${what} (${shape}): cancelled`);
    }
  }
  // A click on no link at all, or on an element that only looks like one, is left alone.
  const { context, listeners, sent } = start(() => '[null, []]');
  listeners.click({ ...click, target: new context.Element() });
  listeners.click({ ...click, target: null });
  const fake = new context.Element(null, "a");
  fake.attrs = { href: "https://tolva.example/" };
  listeners.click({ ...click, target: fake, ctrlKey: true });
  assert.equal(sent.length, 0);
});
