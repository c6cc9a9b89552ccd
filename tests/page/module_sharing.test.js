// What the page's modules share: the upload store's state (store.js) is the only mutable state one
// module reads from another's bindings. Every other module keeps its `let` bindings to itself;
// others read them through the owner's functions (`currentLanguage()`, `outputFormat()`, ...)
// and change them through its setters. No module imports another's module namespace except
// automation.js, which gives the names to automation, and none changes what another exports
// (an array, a Map, a Set, an object) in place.

"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const acorn = require("acorn");

const PAGE = path.resolve(__dirname, "..", "..", "src", "page");
const STORE = "store.js";
const AUTOMATION = "automation.js";
const MUTATING_METHODS = new Set([
  "push", "pop", "shift", "unshift", "splice", "sort", "reverse", "fill", "copyWithin",
  "set", "add", "delete", "clear",
]);

// Each of a module's exports: its name and whether the module may still reassign it.
function exportsOf(program) {
  const kinds = new Map();
  const declared = new Map();
  for (const node of program.body) {
    const declaration = node.type === "ExportNamedDeclaration" ? node.declaration : node;
    if (declaration && declaration.type === "VariableDeclaration") {
      for (const item of declaration.declarations) {
        if (item.id.type === "Identifier") declared.set(item.id.name, declaration.kind);
      }
    } else if (declaration && /^(Function|Class)Declaration$/.test(declaration.type) && declaration.id) {
      declared.set(declaration.id.name, "function");
    }
  }
  for (const node of program.body) {
    if (node.type !== "ExportNamedDeclaration") continue;
    if (node.declaration) {
      const names = node.declaration.type === "VariableDeclaration"
        ? node.declaration.declarations.map((item) => item.id.name)
        : [node.declaration.id.name];
      for (const name of names) kinds.set(name, declared.get(name));
    }
    for (const specifier of node.specifiers) {
      kinds.set(specifier.exported.name, node.source ? "re-export" : declared.get(specifier.local.name));
    }
  }
  return kinds;
}

function walk(node, visit) {
  if (!node || typeof node.type !== "string") return;
  visit(node);
  for (const key of Object.keys(node)) {
    const value = node[key];
    if (Array.isArray(value)) value.forEach((child) => walk(child, visit));
    else if (value && typeof value.type === "string") walk(value, visit);
  }
}

// What a set of module sources shares against the rule, as "module: problem" lines.
function sharingProblems(sources) {
  const programs = new Map();
  for (const [file, text] of sources) {
    programs.set(file, acorn.parse(text, { ecmaVersion: "latest", sourceType: "module", locations: true }));
  }
  const exported = new Map([...programs].map(([file, program]) => [file, exportsOf(program)]));
  const problems = [];
  for (const [file, program] of programs) {
    const imported = new Map(); // local name -> "module.js: name"
    for (const node of program.body) {
      if (node.type === "ExportAllDeclaration" || (node.type === "ExportNamedDeclaration" && node.source)) {
        problems.push(`${file}: re-exports from ${node.source.value}`);
      }
      if (node.type !== "ImportDeclaration") continue;
      const from = path.basename(node.source.value);
      const kinds = exported.get(from);
      for (const specifier of node.specifiers) {
        if (specifier.type === "ImportNamespaceSpecifier") {
          if (file !== AUTOMATION) problems.push(`${file}: imports the namespace of ${from}`);
          continue;
        }
        if (specifier.type !== "ImportSpecifier" || !kinds) continue;
        const name = specifier.imported.name;
        const kind = kinds.get(name);
        if ((kind === "let" || kind === "var") && from !== STORE) {
          problems.push(`${file}: imports ${from}'s ${kind} binding ${name}`);
        }
        imported.set(specifier.local.name, `${from}'s ${name}`);
      }
    }
    // An imported binding, or what an imported reader gives (`allAccounts()`), changed in place.
    const changed = (target, how, at) => {
      const read = target.type === "CallExpression" && target.arguments.length === 0 ? target.callee : null;
      const name = target.type === "Identifier" ? target.name : read && read.type === "Identifier" ? read.name : null;
      if (name !== null && imported.has(name)) {
        problems.push(`${file}:${at.loc.start.line}: ${how} ${imported.get(name)}${read ? "()" : ""} in place`);
      }
    };
    walk(program, (node) => {
      if (node.type === "AssignmentExpression" || node.type === "UpdateExpression") {
        const target = node.type === "AssignmentExpression" ? node.left : node.argument;
        if (target.type === "MemberExpression") changed(target.object, "assigns into", node);
      } else if (node.type === "UnaryExpression" && node.operator === "delete" && node.argument.type === "MemberExpression") {
        changed(node.argument.object, "deletes from", node);
      } else if (node.type === "CallExpression" && node.callee.type === "MemberExpression" && !node.callee.computed &&
        MUTATING_METHODS.has(node.callee.property.name)) {
        changed(node.callee.object, "calls " + node.callee.property.name + " on", node);
      } else if (node.type === "CallExpression" && node.callee.type === "MemberExpression" &&
        node.callee.object.type === "Identifier" && node.callee.object.name === "Object" &&
        ["assign", "defineProperty", "defineProperties", "setPrototypeOf"].includes(node.callee.property.name) &&
        node.arguments.length > 0) {
        changed(node.arguments[0], "changes with Object." + node.callee.property.name, node);
      }
    });
  }
  return problems;
}

function pageSources() {
  return fs.readdirSync(PAGE).filter((file) => file.endsWith(".js")).sort()
    .map((file) => [file, fs.readFileSync(path.join(PAGE, file), "utf8")]);
}

test("the page's modules share no mutable binding outside the store", () => {
  const sources = pageSources();
  assert.ok(sources.length > 10, "the page's modules were found");
  assert.deepEqual(sharingProblems(sources), []);
});

test("the check finds each way of sharing a mutable binding", () => {
  const owner = [
    "owner.js",
    "export let setting = 1; export const list = []; export const map = new Map(); export function read() { return setting; }",
  ];
  const store = ["store.js", "export let tasks = [];"];
  const cases = [
    ["import { setting } from './owner.js'; setting;", ["user.js: imports owner.js's let binding setting"]],
    ["import { setting as s } from \"./owner.js\"; s;", ["user.js: imports owner.js's let binding setting"]],
    ["import * as owner from './owner.js'; owner.read();", ["user.js: imports the namespace of owner.js"]],
    ["import { list } from './owner.js'; list.push(1);", ["user.js:1: calls push on owner.js's list in place"]],
    ["import { list } from './owner.js'; list[0] = 1;", ["user.js:1: assigns into owner.js's list in place"]],
    ["import { map } from './owner.js'; map.set(1, 2);", ["user.js:1: calls set on owner.js's map in place"]],
    ["import { map } from './owner.js'; Object.assign(map, {});", ["user.js:1: changes with Object.assign owner.js's map in place"]],
    ["import { read } from './owner.js';\nread().push(1);", ["user.js:2: calls push on owner.js's read() in place"]],
    ["export { setting } from './owner.js';", ["user.js: re-exports from ./owner.js"]],
    // What the rule allows: the owner's functions, its constants read, the store's bindings read.
    ["import { read, list, map } from './owner.js'; read(); list.length; map.get(1); const mine = []; mine.push(1);", []],
    ["import { tasks } from './store.js'; tasks.length;", []],
  ];
  for (const [text, expected] of cases) {
    assert.deepEqual(sharingProblems([owner, store, ["user.js", text]]), expected, text);
  }
});
