// Failures in the user's words: every code the native half documents has a sentence in every
// dictionary, with the values its parameters carry; the row keeps the technical text for its
// tooltip; a batch's summary names the commonest reason; codes reach the task from an answer and
// from a rejected call alike.

"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { loadPage, stubDocument } = require("./load_page.js");

const ROOT = path.join(__dirname, "..", "..");

// The codes of docs/host-api.md's table of failure codes.
function documentedCodes() {
  const text = fs.readFileSync(path.join(ROOT, "docs/host-api.md"), "utf8");
  const section = text.slice(text.indexOf("## Failure codes"));
  const table = section.slice(0, section.indexOf("\n\n", section.indexOf("| Code |")));
  const codes = [];
  for (const line of table.split("\n").slice(2)) {
    const first = line.split("|")[1] || "";
    for (const m of first.matchAll(/`([a-zA-Z.]+)`/g)) codes.push(m[1]);
  }
  return codes;
}

// Parameters as the native half gives them for each code (see the table's last column).
const PARAMS = {
  "network.resolve": { host: "tolva.example" },
  "network.connect": { host: "tolva.example", attempts: 3 },
  "network.tls": { host: "tolva.example" },
  "network.timeout.connect": { host: "tolva.example" },
  "http.status": { status: 500 },
  "answer.notJson": { status: 200 },
  "answer.serviceError": { message: "Duplicated upload", status: 400 },
  "service.busy": { attempts: 3, status: 503, message: "Try again later" },
  "file.tooLarge": { limit: 4294967296 },
  "address.notAllowed": { host: "elsewhere.example" },
};

test("every documented code has a sentence in every dictionary, with its parameters' values", async () => {
  const page = await loadPage();
  const codes = documentedCodes();
  assert.ok(codes.length >= 30, codes.join());
  for (const code of ["network.resolve", "http.status", "answer.serviceError", "service.busy", "cancelled"]) {
    assert.ok(codes.includes(code), code);
  }
  const languages = page.json("I18N_LANGUAGES.map((l) => l.code)");
  const englishOf = {};
  for (const lang of languages) {
    page.eval(`currentLang = ${JSON.stringify(lang)}`);
    for (const code of codes) {
      const params = PARAMS[code] || null;
      const { key, values } = page.json(`failureSentenceParts(${JSON.stringify(code)}, ${JSON.stringify(params)})`);
      assert.ok(page.eval(`Object.prototype.hasOwnProperty.call(I18N_LOCALES[${JSON.stringify(lang)}], ${JSON.stringify(key)})`), `${lang} ${key}`);
      const text = page.eval(`failureSentence(${JSON.stringify(code)}, ${JSON.stringify(params)})`);
      const where = `${lang} ${code}: ${text}`;
      assert.ok(text.trim() !== "" && !/[{}]/.test(text), where);
      for (const name of page.json(`FAILURE_PLACEHOLDERS[${JSON.stringify(key)}] || []`)) {
        assert.ok(values[name] !== "" && text.includes(values[name]) && values[name] === String(params[name]), `${where} lacks ${name}`);
      }
      // A translation, not the English sentence left in.
      if (lang === "en") englishOf[code] = text;
      else assert.notEqual(text, englishOf[code], where);
    }
  }
});

test("the sentences say what happened and what to do, by code and parameters", async () => {
  const page = await loadPage();
  const say = (lang, code, params) => {
    page.eval(`currentLang = ${JSON.stringify(lang)}`);
    return page.eval(`failureSentence(${JSON.stringify(code)}, ${JSON.stringify(params)})`);
  };
  const cases = [
    ["en", "network.resolve", { host: "tolva.example" }, "No connection to tolva.example. Check your network, then retry."],
    ["ru", "network.resolve", { host: "tolva.example" }, "Нет соединения с tolva.example. Проверьте сеть и повторите попытку."],
    ["en", "http.status", { status: 413 }, "The service refused this file as too large."],
    ["en", "http.status", { status: 502 }, "The service answered with error 502. Try again later."],
    ["en", "service.busy", { attempts: 3, status: 503, message: "Try again later" }, "The service is busy; tried 3 times. Try again later."],
    // A busy answer given up at once (one try) is told by its status.
    ["en", "http.status", { status: 503 }, "The service answered with error 503. Try again later."],
    ["en", "answer.serviceError", { message: "Duplicated upload", status: 400 }, "The service said: Duplicated upload"],
    ["ar", "answer.serviceError", { message: "Duplicated upload", status: 400 }, "قالت الخدمة: Duplicated upload"],
    // The service's words go in as they are, placeholders and all.
    ["en", "answer.serviceError", { message: "{status} $& done" }, "The service said: {status} $& done"],
    // Missing parameters fall back to the general sentence of the kind; unknown codes to the general one.
    ["en", "network.resolve", null, "The connection broke off or timed out. Try again."],
    ["en", "answer.serviceError", { message: " ", status: 400 }, "The service answered with error 400. Try again later."],
    ["en", "no.such.code", null, "The upload failed. Point at this text for the details."],
    ["en", undefined, null, "The upload failed. Point at this text for the details."],
  ];
  for (const [lang, code, params, want] of cases) assert.equal(say(lang, code, params), want, `${lang} ${code}`);
});

test("codes reach the task from a failed answer and from a rejected call; the row shows the sentence, the tooltip the text", async () => {
  const host = {
    invoke(command, args) {
      if (args.filePath.endsWith("gone.png")) {
        const error = new Error("invalid args `filePath` for command `upload_image`: x");
        error.errorCode = "args.invalid";
        return Promise.reject(error);
      }
      return Promise.resolve({
        filePath: args.filePath, fileName: "big.png", success: false, url: null, urlViewer: null, mediumUrl: null,
        thumbUrl: null, error: "Server returned non-JSON response (HTTP 413)", errorCode: "http.status",
        errorParams: { status: 413 },
      });
    },
  };
  const page = await loadPage({ host });
  stubDocument(page);
  page.eval(`__a = newTask("/p/big.png"); __b = newTask("/p/gone.png"); tasks = [__a, __b];`);
  await page.eval(`processQueue([__a, __b], { id: "s1", apiUrl: "https://tolva.example/api/1/upload", apiKey: "k", albumId: "" })`);
  assert.deepEqual(page.json("[__a.errorCode, __a.errorParams, __a.error, __b.errorCode, __b.errorParams]"), [
    "http.status",
    { status: 413 },
    "Server returned non-JSON response (HTTP 413)",
    "args.invalid",
    null,
  ]);
  assert.equal(page.eval("detailHtml(__a)"), '<span class="detail-error" dir="ltr">The service refused this file as too large.</span>');
  assert.equal(page.eval("failureTitle(__a)"), "The service refused this file as too large.\nServer returned non-JSON response (HTTP 413)");
  page.eval(`currentLang = "ar"`);
  assert.equal(page.eval("detailHtml(__a)"), '<span class="detail-error" dir="rtl">رفضت الخدمة هذا الملف لأنه كبير جدًا.</span>');
  // A record of the history (no code) shows its text as it is.
  page.eval(`__d = { status: "wait" }; applyUploadAnswer(__d, { success: false, error: "Rejected" });`);
  assert.deepEqual(page.json("[__d.errorCode, taskFailureSentence(__d)]"), ["", "Rejected"]);
  // A row known by its text alone (brought back from an earlier window) shows that text.
  page.eval(`__c = newTask("/p/old.png"); __c.status = "err"; __c.error = "Duplicated upload";`);
  assert.equal(page.eval("taskFailureSentence(__c)"), "Duplicated upload");
  assert.equal(page.eval("failureTitle(__c)"), "Duplicated upload");
  // A retry clears the code with the text.
  page.eval(`currentLang = "en"; applyUploadAnswer(__a, { success: true, url: "https://tolvacdn.example/a.png" })`);
  assert.deepEqual(page.json("[__a.error, __a.errorCode, __a.errorParams]"), ["", "", null]);
});

test("a batch's summary says how many failed and the commonest reason, in the current language", async () => {
  const page = await loadPage();
  page.context.__list = [
    { status: "err", errorCode: "network.resolve", errorParams: { host: "h" } },
    { status: "err", errorCode: "network.connect", errorParams: { host: "h" } },
    { status: "err", errorCode: "network.timeout.connect", errorParams: { host: "h" } },
    { status: "err", errorCode: "http.status", errorParams: { status: 413 } },
    { status: "err", errorCode: "answer.serviceError", errorParams: { message: "m", status: 400 } },
    { status: "ok" },
    { status: "wait" },
  ];
  assert.equal(page.eval("failureSummaryText(__list)"), "5 failed: no connection");
  page.eval(`currentLang = "ja"`);
  assert.equal(page.eval("failureSummaryText(__list)"), "5 件失敗：接続なし");
  page.eval(`currentLang = "en"`);
  assert.equal(page.eval("failureSummaryText(__list.filter((t) => t.errorCode !== 'network.connect' && t.errorCode !== 'network.timeout.connect'))"),
    "3 failed: no connection", "a tie goes to the reason met first");
  assert.equal(page.eval("failureSummaryText(__list.slice(3))"), "2 failed: file too large");
  assert.equal(page.eval("failureSummaryText(__list.slice(5))"), "");
});
