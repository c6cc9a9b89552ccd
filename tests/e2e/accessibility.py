"""What the accessibility tests share: the page with a row in every state, the views to check
and axe-core (installed from npm into tests/e2e/node_modules by scripts/test-e2e.sh), run in
the page itself.

A view is opened from the main view and closed back to it, by the page's own controls:
  name   what the failure messages call it
  click  a control to click to open it, or
  focus  a control to focus to open it, or
  call   the name of a page function to call (no arguments), or
  toast  a text key: the page's showToast shows that text (a script's click on Copy would not
         reach the clipboard, which takes text only from a click the user made)
  ready  a selector that matches once the view shows
  close  "escape" (Escape pressed on the focused control) or None (the view goes by itself or
         stays, as the toast does: the runner hides the toast after each view)
  texts  False for a view that shows no text of the dictionaries (the preview: an image, named by
         its file): the pass over every language leaves it out
The first view is the main view. In the pass over every language all the other views are open
at once (dialogs stack), so a view must open from above another one as well.
A new dialog or view of the page is checked by adding it to VIEWS.
"""

import pathlib

from upload_service import API_URL, add_account, answer, failure, make_images, png_bytes

HERE = pathlib.Path(__file__).resolve().parent
AXE = HERE / "node_modules" / "axe-core" / "axe.min.js"

VIEWS = [
    {"name": "main view", "ready": "#resultBody tr"},
    {"name": "account dialog", "click": "#manageSitesBtn", "ready": "#siteModal:not(.hidden)", "close": "escape"},
    {"name": "custom delimiter dialog", "click": "#copyCustomBtn", "ready": "#customDelimModal:not(.hidden)",
     "close": "escape"},
    {"name": "links per row dialog", "click": "#exportHorizontalXlsxBtn", "ready": "#horizontalModal:not(.hidden)",
     "close": "escape"},
    {"name": "language dialog", "click": "#langBtn", "ready": "#langModal:not(.hidden)", "close": "escape"},
    {"name": "preview", "focus": "#resultBody .thumb-box[data-thumb]", "ready": "#thumbPreviewPopover:not(.hidden)",
     "close": "escape", "texts": False},
    {"name": "toast", "toast": "toastCopySingle", "ready": "#toast:not(.hidden)"},
]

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
const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
const shown = (selector) => Array.from(document.querySelectorAll(selector)).some((e) => e.getClientRects().length > 0);
const options = (rules) => {
  const o = {resultTypes: ["violations"], rules: {"label-content-name-mismatch": {enabled: true}}};
  if (rules) o.runOnly = {type: "rule", values: rules};
  return o;
};
async function openView(view) {
  if (view.click) document.querySelector(view.click).click();
  if (view.focus) document.querySelector(view.focus).focus();
  if (view.call) window[view.call]();
  if (view.toast) {
    showToast(t(view.toast));
    clearTimeout(toastTimer);
  }
  const until = Date.now() + 5000;
  while (!shown(view.ready) && Date.now() < until) await frame();
  await frame();
  return shown(view.ready);
}
async function closeView(view) {
  if (view.close === "escape") {
    (document.activeElement || document.body).dispatchEvent(
      new KeyboardEvent("keydown", {key: "Escape", code: "Escape", bubbles: true}));
    await frame();
  }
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

# The text rules in each language, two axe runs a language: the rules of names with every view
# open at once (a name does not depend on what covers it), then contrast, which does, over the
# main view alone (the other views' contrast is checked in the pass with every rule).
RUN_TEXT_RULES = VIEW_SCRIPT + r"""
const [views, langs, rules, reported, done] = arguments;
(async () => {
  const found = [];
  const started = Date.now();
  let runs = 0;
  const names = rules.filter((rule) => rule !== "color-contrast");
  const withTexts = views.filter((view) => view.texts !== false);
  for (const lang of langs) {
    applyLanguage(lang);
    const open = [];
    for (const view of withTexts) {
      if (await openView(view)) open.push(view);
      else found.push({lang, view: view.name, rule: "did not open", impact: "", nodes: []});
    }
    await check(found, lang, open.map((view) => view.name).join(", "), document, names, reported);
    runs++;
    for (const view of open.reverse()) await closeView(view);
    if (rules.includes("color-contrast")) {
      await check(found, lang, views[0].name, document, ["color-contrast"], reported);
      runs++;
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
    """Violations of the text rules over `views` (the first is the main view) in each of `langs`."""
    answer = app.execute_async(RUN_TEXT_RULES, views, langs, rules, sorted(ALWAYS_REPORTED), timeout=timeout)
    print(f"axe: {answer['runs']} runs in {answer.get('ms', 0)} ms")
    return answer["found"], answer["runs"]


def describe(found):
    return "\n".join(f"{f.get('lang')} / {f.get('view')}: {f['rule']} ({f['impact']}) "
                     + "; ".join(f"{target}: {summary}" for target, summary in f["nodes"]) for f in found)
