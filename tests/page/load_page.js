// Loads the page's own scripts (src/locales/i18n-data.js and the generated config/service.js as
// classic scripts, then the page's modules from the entry module index.html names) into a fresh
// context without a DOM, so that the page logic that does not touch elements can be exercised
// directly. Each load links its own module instances, so no state carries over between loads.
// The context says it is driven by automation, so the page puts its names on the global object
// as it does for the end-to-end tests; expressions evaluated in the context reach them there.
// Start-up does not run: the page starts only when its elements exist. Node needs
// --experimental-vm-modules for this (scripts/test-page.sh passes it).

"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { execFileSync } = require("node:child_process");
const { webcrypto } = require("node:crypto");

const ROOT = path.resolve(__dirname, "..", "..");

let serviceScript = null;

// The same script the program serves as config/service.js, made by the asset generator.
function generatedServiceScript() {
  if (serviceScript === null) {
    serviceScript = execFileSync(
      "/usr/bin/python3",
      [
        "-c",
        "import sys; sys.path.insert(0, sys.argv[1]); import embed_assets; " +
          "sys.stdout.buffer.write(embed_assets.service_script(sys.argv[2]))",
        path.join(ROOT, "scripts"),
        path.join(ROOT, "config", "service.json"),
      ],
      { encoding: "utf8" }
    );
  }
  return serviceScript;
}

function readService() {
  return JSON.parse(fs.readFileSync(path.join(ROOT, "config", "service.json"), "utf8"));
}

// A local storage over a Map, with the Storage methods the page uses.
function memoryStorage(initial) {
  const map = new Map(Object.entries(initial || {}));
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => void map.set(k, String(v)),
    removeItem: (k) => void map.delete(k),
  };
}

// The page's entry module, the one module script element in index.html.
function pageEntry() {
  const html = fs.readFileSync(path.join(ROOT, "src", "index.html"), "utf8");
  const entries = Array.from(html.matchAll(/<script type="module" src="([a-z0-9_/]+\.js)"><\/script>/g), (m) => m[1]);
  if (entries.length !== 1) throw new Error("index.html should load one entry module, not " + entries.length);
  return path.join(ROOT, "src", entries[0]);
}

// Links the module at `file` and everything it imports (relative specifiers only, as in the
// browser), one instance of each module per context.
async function linkModules(file, context) {
  const modules = new Map();
  const load = (at) => {
    if (!modules.has(at)) {
      const source = fs.readFileSync(at, "utf8");
      modules.set(at, new vm.SourceTextModule(source, { identifier: path.relative(ROOT, at), context }));
    }
    return modules.get(at);
  };
  const root = load(file);
  await root.link((specifier, referrer) => {
    if (!specifier.startsWith("./") && !specifier.startsWith("../")) {
      throw new Error(referrer.identifier + ": only relative imports load in the page: " + specifier);
    }
    return load(path.resolve(path.dirname(path.join(ROOT, referrer.identifier)), specifier));
  });
  await root.evaluate();
}

// options:
//   storage: initial local-storage entries
//   languages / language: the web view's preferred languages
//   host: the object to expose as window.tolvaHost
//   i18n: false to leave the translation tables out
//   allDictionaries: give every listed language a dictionary (copies of English), so that
//     language detection can be checked over all codes whatever translations exist
//   driven: false for a page that no automation drives (it then keeps its names to itself)
async function loadPage(options = {}) {
  const storage = memoryStorage(options.storage);
  const context = {
    navigator: { languages: options.languages || [], language: options.language || "", webdriver: options.driven !== false },
    URL,
    TextEncoder,
    TextDecoder,
    atob,
    btoa,
    crypto: webcrypto,
    setTimeout,
    clearTimeout,
    setInterval,
    clearInterval,
    console,
  };
  context.window = context;
  context.localStorage = storage;
  context.tolvaHost = options.host;
  context.alerts = [];
  context.alert = (text) => context.alerts.push(String(text));
  vm.createContext(context);

  const run = (code, filename) => vm.runInContext(code, context, { filename });
  if (options.i18n !== false) {
    run(fs.readFileSync(path.join(ROOT, "src/locales/i18n-data.js"), "utf8"), "i18n-data.js");
    if (options.allDictionaries) {
      run(
        "for (const l of I18N_LANGUAGES) if (!I18N_LOCALES[l.code]) I18N_LOCALES[l.code] = Object.assign({}, I18N_LOCALES.en);",
        "all-dictionaries.js"
      );
    }
  }
  run(generatedServiceScript(), "config/service.js");
  await linkModules(pageEntry(), context);
  // The toast is an element; its messages are collected instead.
  context.toasts = [];
  if (options.driven !== false) run("showToast = (message) => { toasts.push(String(message)); };", "toasts.js");

  return {
    context,
    storage: storage.map,
    // Evaluates an expression in the page's global scope.
    eval: (code) => vm.runInContext(code, context),
    // Evaluates an expression and brings its value over as plain JSON data.
    json: (code) => JSON.parse(vm.runInContext("JSON.stringify(" + code + ")", context)),
    // Calls a page function with arguments passed as JSON data.
    call: (name, ...args) =>
      JSON.parse(
        vm.runInContext(
          "JSON.stringify(" + name + "(..." + JSON.stringify(args) + ") ?? null)",
          context
        )
      ),
  };
}

// A stand-in for the shell's host object that records the page's native calls and answers
// them from a key store kept in memory. `fail` maps a command name to a failure text, or to
// a function(args) returning a failure text or null.
function fakeHost(options = {}) {
  const keys = new Map(Object.entries(options.keys || {}));
  const calls = [];
  const fail = options.fail || {};
  return {
    keys,
    calls,
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      const rule = fail[command];
      const failure = typeof rule === "function" ? rule(args) : rule;
      if (failure) return Promise.reject(new Error(failure));
      switch (command) {
        case "key_store_get":
          return Promise.resolve(keys.has(args.accountId) ? keys.get(args.accountId) : null);
        case "key_store_set":
          keys.set(args.accountId, args.apiKey);
          return Promise.resolve(null);
        case "key_store_delete":
          keys.delete(args.accountId);
          return Promise.resolve(null);
        default:
          return Promise.reject(new Error("unknown command " + command));
      }
    },
  };
}

// expand_image_paths's answer to a call with `grouped: true`, as the native side makes it: each
// run of paths with one folder (up to and with the last "/" or "\\") as {folder, names}.
function groupedPaths(paths) {
  const groups = [];
  for (const path of paths) {
    const at = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1;
    const folder = path.slice(0, at);
    const last = groups[groups.length - 1];
    if (last && last.folder === folder) last.names.push(path.slice(at));
    else groups.push({ folder, names: [path.slice(at)] });
  }
  return groups;
}

// Elements the counters and rows write to; the rows are never in a table here, so a refill
// finds none of them.
function stubDocument(page) {
  page.eval(`
    const __element = () => ({ textContent: "", innerHTML: "", title: "", disabled: false, cells: [],
      classList: { toggle() {}, add() {}, remove() {}, contains: () => false }, appendChild: (c) => c,
      querySelector: () => null, querySelectorAll: () => [],
      removeAttribute() {}, setAttribute() {}, getAttribute: () => null, insertBefore: (c) => c, remove() {},
      firstChild: null, lastChild: null, scrollTop: 0, clientHeight: 0, focus() {},
      tHead: { offsetHeight: 0, style: { getPropertyValue: () => "", setProperty() {} } },
      get parentElement() { return this; } });
    const __els = {};
    globalThis.document = {
      getElementById: (id) => (__els[id] ||= __element()),
      createDocumentFragment: __element,
      createElement: () => Object.assign(__element(), { cells: Array.from({ length: 7 }, __element) }),
    };`);
}

module.exports = { ROOT, loadPage, fakeHost, groupedPaths, readService, stubDocument };
