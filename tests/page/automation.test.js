// The page's names on the global object: only for a page that automation drives, each reading
// and replacing the module's own binding, the former names of the accounts' functions with them.

"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, stubDocument } = require("./load_page.js");

const KEPT = ["tasks", "enqueueFiles", "clearTasks", "renderTasksFull", "updateStats", "applyLanguage", "LANGUAGES", "sites"];

test("a page no automation drives keeps its names; a driven one shows them", async () => {
  const quiet = await loadPage({ driven: false });
  assert.deepEqual(KEPT.filter((name) => quiet.eval(`typeof ${name}`) !== "undefined"), []);
  const driven = await loadPage();
  assert.deepEqual(KEPT.filter((name) => driven.eval(`typeof ${name}`) === "undefined"), []);
});

test("names read and replace the modules' bindings, the former names too; others refuse", async () => {
  const page = await loadPage();
  page.eval(`sites = [{ id: "a", name: "A", apiUrl: "", apiKey: "", albumId: "" }]; activeSiteId = "a";`);
  assert.deepEqual(page.json("[accounts === sites, activeAccountId, getActiveSite().id, getActiveAccount().name]"), [
    true, "a", "a", "A",
  ]);
  page.eval(`currentLang = "de"`);
  assert.equal(page.eval(`t("stop")`), page.json(`I18N_LOCALES.de.stop`));
  assert.throws(() => page.eval("ROWS_BUILT_WHOLE = 1"), /cannot be replaced/);
});

test("rows pushed into tasks from outside are counted before the counts are next read", async () => {
  const page = await loadPage();
  page.eval(`tasks = []; tasks.push(newTask("/p/a.png"), newTask("/p/b.png")); tasks[1].status = "ok";`);
  assert.deepEqual(page.json(`[currentListing().wait, currentListing().ok, currentListing().paths.has("/p/a.png")]`), [1, 1, true]);
  stubDocument(page);
  page.eval(`appendTasks([newTask("/p/c.png")])`);
  // Numbered after the two rows the list already holds.
  assert.equal(page.eval("tasks[2].number"), 3);
});
