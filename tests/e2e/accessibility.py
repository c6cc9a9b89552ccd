"""What the accessibility tests share: the page with a row in every state, the views to check
and axe-core (installed from npm into tests/e2e/node_modules by scripts/test-e2e.sh), run in
the page itself.

A view is opened from the main view and closed back to it, by the page's own controls:
  name   what the failure messages call it
  open   the steps that open it, in order (none for a view that shows by itself), each one of
           ["click", css]         a click on that control (a script's click, as the page's own)
           ["focus", css]         the focus put on that control
           ["value", css, text]   that text put in that field, with no event (the page reads it
                                  when it opens a view or on the next click)
           ["wait", css]          wait until something matching css shows
           ["toast", key]         the page's showToast shows that text (a script's click on Copy
                                  would not reach the clipboard, which takes text only from a
                                  click the user made)
           ["escape"]             Escape pressed on the focused control
           ["call", name]         the page's global function of that name called, for a view
                                  that the desktop opens (the question a close request asks)
  ready  a selector that matches once the view shows
  close  the steps that close it again and undo what the opening changed (none: the view goes by
         itself or stays, as the toast does: the runner hides the toast after each view)
  part   its own part of the page: the pass over every language checks the text rules there alone,
         with the view open on its own (none: the whole page, for the main view)
  same   what of its part shows the same in every language (not from the dictionaries, laid out
         alike): the pass over every language leaves it to the one with every rule in English
         and Arabic
  texts  False for a view the pass over every language leaves out: one that shows no text of the
         dictionaries (the preview: an image, named by its file), or none that a view checked in
         that pass does not show too (the dialog with fewer of its parts shown)
The first view is the main view. A new dialog or view of the page is checked by adding it to VIEWS.
"""

import pathlib

from upload_service import API_URL, add_account, answer, failure, make_images, png_bytes

HERE = pathlib.Path(__file__).resolve().parent
AXE = HERE / "node_modules" / "axe-core" / "axe.min.js"

ESCAPE = [["escape"]]
HISTORY = [["click", "#historyBtn"], ["wait", "#historyBody tr[data-index]"]]
FIRST_HISTORY_ROW = "#historyBody tr[data-index] td:nth-child(2)"

VIEWS = [
    {"name": "main view", "ready": "#resultBody tr"},
    {"name": "account dialog", "open": [["click", "#manageSitesBtn"]], "ready": "#siteModal:not(.hidden)",
     "close": ESCAPE, "part": "#siteModal .modal-card"},
    # The account dialog's options alone: what it shows, the account dialog shows too.
    {"name": "guest's upload options", "open": [["click", "#manageSitesBtn"], ["click", "[data-edit-guest]"]],
     "ready": "#siteForm.editing-guest", "close": [["click", "#resetFormBtn"], ["escape"]], "texts": False},
    # Saved empty: each required field says so under it.
    {"name": "account dialog, fields refused",
     "open": [["click", "#manageSitesBtn"], ["click", "#resetFormBtn"], ["click", "#saveSiteBtn"]],
     "ready": "#siteApiKeyProblem:not(.hidden)", "close": [["click", "#resetFormBtn"], ["escape"]],
     "part": "#siteModal .modal-card"},
    {"name": "delete account confirmation", "open": [["click", "#manageSitesBtn"], ["click", "#siteList [data-del]"]],
     "ready": "#siteDeleteModal:not(.hidden)", "close": [["escape"], ["escape"]],
     "part": "#siteDeleteModal .modal-card"},
    {"name": "about dialog", "open": [["click", "#appVersion"]], "ready": "#aboutModal:not(.hidden)",
     "close": ESCAPE, "part": "#aboutModal .modal-card"},
    {"name": "custom delimiter dialog", "open": [["click", "#copyCustomBtn"]],
     "ready": "#customDelimModal:not(.hidden)", "close": ESCAPE, "part": "#customDelimModal .modal-card"},
    {"name": "links per row dialog", "open": [["click", "#exportHorizontalXlsxBtn"]],
     "ready": "#horizontalModal:not(.hidden)", "close": ESCAPE, "part": "#horizontalModal .modal-card"},
    # The languages' own names are the same in every language, as is their grid (one for left to
    # right, one for right to left): past English and Arabic only the current one is checked.
    {"name": "language dialog", "open": [["click", "#langBtn"]], "ready": "#langModal:not(.hidden)",
     "close": ESCAPE, "part": "#langModal .modal-card", "same": "#langGrid .lang-item:not(.active)"},
    {"name": "add by address dialog", "open": [["click", "#addByAddressBtn"]],
     "ready": "#addressModal:not(.hidden)", "close": ESCAPE, "texts": False},
    {"name": "add by address dialog, lines refused",
     "open": [["click", "#addByAddressBtn"], ["value", "#addressInput", "https://img.example/ok.png\nftp://img.example/x.png"],
              ["click", "#confirmAddressBtn"]],
     "ready": "#addressProblem:not(.hidden)", "close": ESCAPE, "part": "#addressModal .modal-card"},
    {"name": "history view", "open": HISTORY, "ready": "#historyBody tr[data-index]", "close": ESCAPE, "texts": False},
    {"name": "history view, searched", "open": [["value", "#historySearch", "a-done"]] + HISTORY,
     "ready": "#historyBody tr[data-index]", "close": [["escape"], ["value", "#historySearch", ""]], "texts": False},
    # A row chosen (the copy and export buttons enabled), recording turned off while records are
    # kept (the view offers to clear them).
    {"name": "history view, a row chosen, recording off",
     "open": HISTORY + [["click", FIRST_HISTORY_ROW], ["wait", "#historyBody tr.chosen"], ["click", "#keepHistoryToggle"]],
     "ready": "#historyOffNote:not(.hidden)", "close": [["click", "#keepHistoryToggle"], ["escape"]],
     "part": "#historyModal .modal-card"},
    {"name": "clear history confirmation", "open": HISTORY + [["click", "#historyClearBtn"]],
     "ready": "#historyClearModal:not(.hidden)", "close": [["escape"], ["escape"]],
     "part": "#historyClearModal .modal-card"},
    # Retry Failed for rows whose account has been deleted: the dialog that asks for one.
    {"name": "retry account dialog", "open": [["retryAccount"]], "ready": "#retryAccountModal:not(.hidden)",
     "close": ESCAPE, "part": "#retryAccountModal .modal-card"},
    {"name": "preview", "open": [["focus", "#resultBody .thumb-box[data-thumb]"]],
     "ready": "#thumbPreviewPopover:not(.hidden)", "close": ESCAPE, "texts": False},
    # What a close request while uploads run asks (the desktop's close request, as the page hears it).
    {"name": "close question", "open": [["call", "askBeforeClosing"]], "ready": "#closeGuardModal:not(.hidden)",
     "close": ESCAPE, "part": "#closeGuardModal .modal-card"},
    {"name": "toast", "open": [["toast", "toastCopySingle"]], "ready": "#toast:not(.hidden)", "part": "#toast"},
]

# The notice that the history's file could not be opened: shown at start only, in a start of its
# own (the offer to bring back the last window's rows shows at start too, above the main view,
# and stays there while the views are checked).
HISTORY_UNAVAILABLE = {"name": "history unavailable notice", "ready": "#historyNotice:not(.hidden)",
                       "part": "#historyNotice"}

# The rules whose outcome depends on the texts of the current language: names and the visible
# text they must contain, contrast (text can run past its background), the language itself.
TEXT_RULES = [
    "color-contrast", "label-content-name-mismatch", "button-name", "link-name", "label", "select-name",
    "aria-command-name", "aria-dialog-name", "empty-heading", "empty-table-header", "document-title",
    "html-lang-valid", "valid-lang",
]

# Reported whatever impact axe gives them: the page has one level-one heading.
ALWAYS_REPORTED = {"page-has-heading-one"}

# The page's own controls open and close the views; inside the page, so that a pass over many
# views and languages costs no round trips.
VIEW_SCRIPT = r"""
// axe reads styles and layout, which the page works out when asked: nothing waits for a paint.
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
const shown = (selector) => Array.from(document.querySelectorAll(selector)).some((e) => e.getClientRects().length > 0);
// A glyph that stands for a control's name (the row's ✕) is text like any other: its contrast
// is checked too, one character long or not.
const options = (rules) => {
  const o = {resultTypes: ["violations"], rules: {"label-content-name-mismatch": {enabled: true}},
             checks: {"color-contrast": {options: {ignoreUnicode: false, ignoreLength: true}}}};
  if (rules) o.runOnly = {type: "rule", values: rules};
  return o;
};
const press = (key) => (document.activeElement || document.body).dispatchEvent(
  new KeyboardEvent("keydown", {key, code: key, bubbles: true}));
const element = (selector) => {
  const e = document.querySelector(selector);
  if (!e) throw new Error("nothing matches " + selector);
  return e;
};
const until = async (selector) => {
  const end = Date.now() + 5000;
  while (!shown(selector) && Date.now() < end) await tick();
  return shown(selector);
};
// Runs the steps in turn; false when a wait ran out.
async function steps(list) {
  for (const [kind, selector, text] of list || []) {
    if (kind === "click") element(selector).click();
    else if (kind === "focus") element(selector).focus();
    else if (kind === "value") element(selector).value = text;
    else if (kind === "escape") press("Escape");
    else if (kind === "call") window[selector]();
    else if (kind === "retryAccount") askRetryAccount(tasks.filter((task) => task.status === "err"));
    else if (kind === "toast") {
      showToast(t(selector));
      clearTimeout(toastTimer);
    } else if (kind === "wait") {
      if (!(await until(selector))) return false;
    } else throw new Error("unknown step " + kind);
  }
  return true;
}
async function openView(view) {
  return (await steps(view.open)) && until(view.ready);
}
async function closeView(view) {
  await steps(view.close);
  document.getElementById("toast").classList.add("hidden");
}
async function check(found, lang, name, context, rules, reported) {
  const result = await axe.run(context, options(rules));
  for (const v of result.violations) {
    if (v.impact === "serious" || v.impact === "critical" || reported.includes(v.id)) {
      found.push({lang, view: name, rule: v.id, impact: v.impact,
                  nodes: v.nodes.slice(0, 3).map((n) => [n.target.join(" "), n.failureSummary])});
    }
  }
}
"""

# Every rule over each view in turn, in each language. Answers the violations found as
# [{lang, view, rule, impact, nodes: [[target, summary]]}], the number of axe runs and the time
# they took.
RUN_AXE = VIEW_SCRIPT + r"""
const [views, langs, reported, done] = arguments;
(async () => {
  const found = [];
  const started = Date.now();
  let runs = 0;
  for (const lang of langs) {
    applyLanguage(lang);
    for (const view of views) {
      if (!(await openView(view))) {
        found.push({lang, view: view.name, rule: "did not open", impact: "", nodes: []});
        await closeView(view);
        continue;
      }
      await check(found, lang, view.name, document, null, reported);
      runs++;
      await closeView(view);
    }
  }
  applyLanguage("en");
  done({found, runs, ms: Date.now() - started});
})().catch((error) => done({found: [{rule: "error", impact: String(error), nodes: []}], runs: 0}));
"""

# The text rules in each language: the main view over the whole page, then each other view with
# texts open on its own (a name does not depend on what covers it, contrast does) and checked over
# its own part of the page.
RUN_TEXT_RULES = VIEW_SCRIPT + r"""
const [views, langs, rules, reported, done] = arguments;
(async () => {
  const found = [];
  const started = Date.now();
  let runs = 0;
  const withTexts = views.filter((view) => view.texts !== false);
  for (const lang of langs) {
    applyLanguage(lang);
    for (const view of withTexts) {
      if (!(await openView(view))) {
        found.push({lang, view: view.name, rule: "did not open", impact: "", nodes: []});
        await closeView(view);
        continue;
      }
      const context = view.part ? {include: [view.part], exclude: view.same ? [view.same] : []} : document;
      await check(found, lang, view.name, context, rules, reported);
      runs++;
      await closeView(view);
    }
  }
  applyLanguage("en");
  done({found, runs, ms: Date.now() - started});
})().catch((error) => done({found: [{rule: "error", impact: String(error), nodes: []}], runs: 0}));
"""


def rows_in_every_state(app, upload_server, folder):
    """Adds an account and drops thirteen files that end in every state: one uploaded (with a
    thumbnail from the server), one failed, ten held by the server while uploading, one waiting
    behind them (ten upload at a time). Returns once the table shows all four states."""
    upload_server.rules([
        {"path": "/api/1/upload", "file": "a-done.png",
         "body": answer("https://tolvacdn.example/i/a.png", viewer="https://tolva.example/image/a",
                        thumb=f"{upload_server.base}/th/a.png")},
        {"path": "/th/a.png", "body": list(png_bytes(16, 16, (22, 163, 74))),
         "headers": {"Content-Type": "image/png"}},
        {"path": "/api/1/upload", "file": "b-failed.png", "status": 400, "body": failure("Rejected by the service")},
        {"path": "/api/1/upload", "action": "hold"},
    ])
    add_account(app, "Main", API_URL)
    names = ["a-done.png", "b-failed.png"] + [f"c{i:02d}-uploading.png" for i in range(10)] + ["d-waiting.png"]
    make_images(folder, names)
    app.drop([folder])
    upload_server.wait_held(10)
    app.wait_for("const b = document.getElementById('resultBody');"
                 "return ['.badge-ok', '.badge-err', '.badge-ing', '.badge-wait'].every((s) => b.querySelector(s));",
                 timeout=20)
    # The failed row as one sent through an account deleted since: the Account column shows, with
    # that row's note.
    app.execute("const task = tasks.find((t) => t.status === 'err');"
                "task.account = {id: 'gone', name: 'Gone'}; noteTaskAccount(task);")
    app.wait_for("return !document.getElementById('colAccountHeader').classList.contains('hidden')"
                 " && !!document.querySelector('#resultBody .account-gone');")


def load_axe(app):
    assert AXE.exists(), f"{AXE} is missing: scripts/test-e2e.sh installs it (npm ci in tests/e2e)"
    app.execute(AXE.read_text(encoding="utf-8"))
    assert app.execute("return typeof axe === 'object' && typeof axe.run === 'function';")


def run_axe(app, views, langs, timeout=120):
    """Violations of every rule over `views` in each of `langs`: (found, number of axe runs)."""
    answer = app.execute_async(RUN_AXE, views, langs, sorted(ALWAYS_REPORTED), timeout=timeout)
    print(f"axe: {answer['runs']} runs in {answer.get('ms', 0)} ms")
    return answer["found"], answer["runs"]


def run_text_rules(app, views, langs, rules=TEXT_RULES, timeout=900):
    """Violations of the text rules over `views` in each of `langs`: (found, number of axe runs)."""
    answer = app.execute_async(RUN_TEXT_RULES, views, langs, rules, sorted(ALWAYS_REPORTED), timeout=timeout)
    print(f"axe: {answer['runs']} runs in {answer.get('ms', 0)} ms")
    return answer["found"], answer["runs"]


def describe(found):
    return "\n".join(f"{f.get('lang')} / {f.get('view')}: {f['rule']} ({f['impact']}) "
                     + "; ".join(f"{target}: {summary}" for target, summary in f["nodes"]) for f in found)
