"""Every one of the 95 languages in one program start: with upload rows in all four states (the
uploaded one marked as reused) and the thumbnail column shown, each language is chosen in the
picker, and the top bar, the toolbar, the table's header and cells and the dialogs (the history
view and its question, the Add by address dialog and the upload options among them) are checked
for cut-off or overflowing text (with the wait before a retry put in an uploading row and Stop
relabelled Resume for the check);
the Status, Thumbnail and Action columns grow past their widths only as far as the language's
texts need, and the columns tile the table from its start edge with the thumbnail column shown
and hidden. English and a few others are kept as screenshots (artifacts/i18n-fit-*.png)."""

from page_helpers import CUT_OFF, shot
from upload_service import add_account, failure, make_images
# The loopback image service and the program that uploads to it.
from upload_service import service_app, upload_server, upload_server_process  # noqa: F401

# The widths of the table's fixed columns as the style sheet gives them, in header order (the
# Link column takes the rest). The Status, Thumbnail and Action columns may grow past theirs.
WIDTHS = {"index": 48, "name": 210, "status": 96, "thumb": 76, "action": 128}
GROWING = ("status", "thumb", "action")
# The Link column keeps at least this much of the 1080 px window in every language.
LINK_ROOM = 300
# Languages whose window is kept as a screenshot (artifacts/i18n-fit-CODE.png): the widest
# Status and Action columns, and a right-to-left one.
SHOTS = ("hy", "ml", "ta", "ug")

MAIN = ("header, header button, header label, header select, .topbar-left, .site-bar,"
        " #dropZone button, #dropPasteHint, .drop-buttons, .toolbar button, .toolbar label, .toolbar select, .toolbar span,"
        " .toolbar-top, .toolbar-left, .format-bar, .toolbar-top-actions, .actions,"
        " .table-wrap, .result-table th, .statusbar span")

# dialog, the button that opens it, the button that closes it
DIALOGS = [
    ("siteModal", "manageSitesBtn", "closeModalBtn"),
    ("customDelimModal", "copyCustomBtn", "closeCustomDelimModalBtn"),
    ("horizontalModal", "exportHorizontalXlsxBtn", "closeHorizontalModalBtn"),
    ("langModal", "langBtn", "closeLangModalBtn"),
    ("addressModal", "addByAddressBtn", "closeAddressModalBtn"),
    ("historyModal", "historyBtn", "closeHistoryModalBtn"),
    ("historyClearModal", "historyClearBtn", "cancelHistoryClearBtn"),
    ("aboutModal", "appVersion", "closeAboutModalBtn"),
]
# The key of each dialog's title: DIALOG + "Title" unless named here.
TITLE_KEYS = {"addressModal": "addByUrl", "historyModal": "history", "historyClearModal": "clearHistory",
              "aboutModal": "aboutTitle"}
IN_DIALOG = ["button", "label", "h3", "p", ".modal-header", ".modal-body", ".form-row",
             ".form-actions", ".preset-row", ".token-row", ".site-item", ".site-item-name",
             ".site-item-sub", ".form-help", ".lang-item", ".lang-native", ".lang-sub",
             "legend", ".upload-options", ".options-grid", ".thumb-toggle", "select",
             ".history-filters", ".history-actions", ".history-settings", ".history-table th",
             "h4", "dt", "dd", "li"]

# What one language shows: cut-off texts in the main window and in each dialog (opened by its
# own button), the texts of the status badges and Copy buttons, the header cells' spans from the
# table's start edge with the thumbnail column shown and hidden (by its switch), and the columns'
# widths next to what the widest content of the growing columns needs (a badge, thumbnail box or
# button plus the cell's padding; the header text plus the header's padding).
CHECK = "const cutOff = function () {" + CUT_OFF + "};" + r"""
const [dialogs, inDialog, main] = arguments;
const out = {cut: {main: cutOff(main, '#resultBody td')}, titles: {}};
for (const [id, opener, closer] of dialogs) {
  document.getElementById(opener).click();
  const m = document.getElementById(id);
  out.titles[id] = m.classList.contains('hidden') ? null : m.querySelector('h3').textContent;
  out.cut[id] = cutOff(inDialog.map((s) => '#' + id + ' ' + s).join(', '), 'none');
  document.getElementById(closer).click();
}
const texts = (selector, text) => Array.from(document.querySelectorAll(selector), text);
const first = tasks.find((t) => t.status === 'uploading');
Object.assign(first, {sent: 0, total: 0});
updateTaskRow(first);
out.badges = texts('#resultBody .badge', (b) => b.className + ' ' + b.textContent);
out.copies = texts('#resultBody [data-copy]', (b) => b.textContent);
// The Account column shows only for rows of more than one account: not here.
const ths = Array.from(document.querySelectorAll('.result-table th:not(#colAccountHeader)'));
const table = document.querySelector('.result-table').getBoundingClientRect();
const rtl = document.documentElement.dir === 'rtl';
const spans = () => ths.map((th) => {
  const r = th.getBoundingClientRect();
  return rtl ? [table.right - r.right, table.right - r.left]
             : [r.left - table.left, r.right - table.left];
});
out.spans = spans();
document.getElementById('showThumbToggle').click();
out.spansWithoutThumbnails = spans();
document.getElementById('showThumbToggle').click();
out.tableWidth = table.width;
const padding = (e) => {
  const s = getComputedStyle(e);
  return parseFloat(s.paddingLeft) + parseFloat(s.paddingRight);
};
const textWidth = (node) => {
  const r = document.createRange();
  r.selectNodeContents(node);
  return r.getBoundingClientRect().width;
};
const need = (th, content) => Math.max(textWidth(th) + padding(th),
  ...texts(content, (e) => e.getBoundingClientRect().width + padding(e.parentElement)));
out.need = {status: need(ths[2], '#resultBody .col-status > .badge'),
            thumb: need(ths[3], '#resultBody .col-thumb-cell > .thumb-box'),
            action: need(ths[5], '#resultBody .col-action > .row-actions')};
// The waiting row as a Stop leaves it: paused.
const waiting = tasks.find((t) => t.status === 'wait');
waiting.paused = true;
updateTaskRow(waiting);
out.need.status = Math.max(out.need.status, need(ths[2], '#resultBody .col-status > .badge'));
waiting.paused = false;
updateTaskRow(waiting);
// Texts shown only for a while, each put in place as the page shows it and checked there: the
// wait before a retry in an uploading row's Link cell, and Stop relabelled Resume.
const held = tasks.find((t) => t.status === 'uploading');
held.retry = {attempt: 3, attempts: 3, at: Date.now() + 59500, reason: 'HTTP 503'};
updateTaskRow(held);
out.retry = rowOf(held).cells[4].textContent;
out.cut.retry = cutOff('none', '#' + rowOf(held).id + ' td.col-detail');
held.retry = null;
updateTaskRow(held);
const stop = document.getElementById('stopBtn');
const label = stop.textContent;
stop.textContent = t('resumeRestart');
out.cut.resume = cutOff('#stopBtn, .toolbar-top-actions, .toolbar-top', 'none');
out.stopLabels = [label, stop.textContent];
stop.textContent = label;
return out;
"""

COLUMNS = ["index", "name", "status", "thumb", "link", "action"]
# Badge class and text of each state (one row each, and nine more uploading, which have sent
# every byte: they await the service's answer). The first held upload is shown as one whose
# first bytes are not reported yet.
STATES = [("ok", "statusOk"), ("err", "statusErr"), ("wait", "statusWait"),
          ("ing", "statusUploading")]


def tiled(spans, width):
    """Whether the [start, end] spans follow each other without gap or overlap from 0 to the
    table's width."""
    ends = [0] + [end for _, end in spans]
    return (all(abs(start - ends[i]) <= 0.5 and end > start for i, (start, end) in enumerate(spans))
            and abs(ends[-1] - width) <= 0.5)


def rows_in_four_states(app, upload_server, tmp_path):
    """An account on the loopback service and thirteen dropped images: one uploaded, one
    refused, ten uploading (their requests held, which fills the ten upload places) and the
    last one waiting for a place."""
    upload_server.rules([
        {"path": "/api/1/upload", "file": "01-done.png"},
        {"path": "/api/1/upload", "file": "02-refused.png", "status": 400,
         "body": failure("Duplicated upload")},
        {"path": "/api/1/upload", "action": "hold"},
    ])
    add_account(app, "Main")
    names = ["01-done.png", "02-refused.png"] + [f"{i:02}-held.png" for i in range(3, 14)]
    app.drop(make_images(tmp_path / "pics", names))
    upload_server.wait_held(10)
    app.wait_for("return ['ok', 'err', 'ing', 'wait'].map((s) => document.querySelectorAll("
                 " '#resultBody .badge-' + s).length).join() === '1,1,10,1';", timeout=30)
    # The uploaded row as a reused one shows it (its badge with the already-uploaded mark), the
    # widest text of the Status column.
    app.execute("const t = tasks.find((x) => x.status === 'ok'); t.reused = true; updateTaskRow(t);")


# Chooses a language as a user does in the picker: its button opens the dialog and a click on
# the language's entry applies it and closes the dialog.
PICK = r"""
document.getElementById('langBtn').click();
document.querySelector(`#langGrid .lang-item[data-lang="${arguments[0]}"]`).click();
return [document.documentElement.lang,
        document.getElementById('langModal').classList.contains('hidden')];
"""


def pick_language(app, code):
    assert app.execute(PICK, code) == [code, True]


def check(app):
    found = app.execute(CHECK, DIALOGS, IN_DIALOG, MAIN)
    found["widths"] = {c: end - start for c, (start, end) in zip(COLUMNS, found["spans"])}
    return found


def test_no_text_is_cut_off_in_any_language(service_app, upload_server, tmp_path):
    app = service_app
    rows_in_four_states(app, upload_server, tmp_path)
    # Kept to compare English before and after a change of the style sheet.
    shot(app, "i18n-fit-en-main")
    app.find("#showThumbToggle").click()
    app.wait_for("return !document.getElementById('colThumbHeader').classList.contains('hidden');")
    shot(app, "i18n-fit-en-thumbnails")
    for dialog, opener, closer in DIALOGS:
        app.execute("document.getElementById(arguments[0]).click();", opener)
        shot(app, f"i18n-fit-en-{dialog}")
        app.execute("document.getElementById(arguments[0]).click();", closer)

    assert app.execute("return window.innerWidth;") == 1080
    languages = app.execute("return I18N_LANGUAGES.map((l) => l.code);")
    assert len(languages) == 95 and languages[0] == "en"
    # English's Status and Action columns are the style sheet's; its Thumbnail header needs more.
    english = {c: round(w) for c, w in check(app)["widths"].items() if c != "link"}
    assert english == dict(WIDTHS, thumb=english["thumb"]) and english["thumb"] > WIDTHS["thumb"]

    faults = {}
    for code in languages[1:] + ["en"]:
        pick_language(app, code)
        found = check(app)
        dictionary = app.execute("return I18N_LOCALES[arguments[0]];", code)
        wrong = {where: sorted(set(cut)) for where, cut in found["cut"].items() if cut}
        # The checks saw this language's texts: every dialog opened, rows in all four states, a
        # Copy button on the uploaded row.
        if found["titles"] != {d: dictionary[TITLE_KEYS.get(d, d + "Title")] for d, _, _ in DIALOGS}:
            wrong["titles"] = found["titles"]
        badges = sorted([f"badge badge-{state} {dictionary[key]}" + (" \u21bb" if state == "ok" else "")
                         for state, key in STATES]
                        + [f"badge badge-ing {dictionary['statusAwaiting']}"] * 9)
        if sorted(found["badges"]) != badges or found["copies"] != [dictionary["copy"]]:
            wrong["texts"] = [found["badges"], found["copies"]]
        retry = (dictionary["statusRetrying"].replace("{seconds}", "60").replace("{attempt}", "3")
                 .replace("{max}", "3"))
        if (found["retry"] != retry
                or found["stopLabels"] != [dictionary["stop"], dictionary["resumeRestart"]]):
            wrong["passing texts"] = [found["retry"], found["stopLabels"]]
        widths = found["widths"]
        for column, width in WIDTHS.items():
            grown = round(widths[column]) - width
            # A column that does not grow keeps its width; one that grows, no further than its
            # widest text needs.
            if grown < 0 or (grown > 0 and (column not in GROWING
                                            or widths[column] > found["need"][column] + 2)):
                wrong[column] = [widths[column], found["need"].get(column)]
        if widths["link"] < LINK_ROOM:
            wrong["link"] = widths["link"]
        # The columns sit side by side from the start edge (the right one in a right-to-left
        # language) across the table; without the thumbnail column the Link column takes its room.
        if not tiled(found["spans"], found["tableWidth"]):
            wrong["spans"] = found["spans"]
        without = found["spansWithoutThumbnails"]
        del without[3]
        expected = dict(widths, link=widths["link"] + widths["thumb"])
        del expected["thumb"]
        if (not tiled(without, found["tableWidth"])
                or [round(end - start) for start, end in without]
                != [round(w) for w in expected.values()]):
            wrong["spansWithoutThumbnails"] = without
        if wrong:
            faults[code] = wrong
        if code in SHOTS:
            shot(app, f"i18n-fit-{code}")
    assert not faults, "\n".join(f"{code}: {wrong}" for code, wrong in faults.items())

    # Back in English, the columns are English's again.
    assert {c: round(w) for c, w in check(app)["widths"].items() if c != "link"} == english
