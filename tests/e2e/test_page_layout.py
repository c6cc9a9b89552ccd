"""The page as it opens in the real program: elements and their states, styles, the toast,
the dialogs, and screenshots of the window in English and Arabic and of each dialog."""

import time

import pytest

from page_helpers import GUEST_ID, hidden, settle, shot, site_list, site_options, toast_text

ACTION_BUTTONS = ["retryFailedBtn", "clearBtn", "copyVerticalBtn", "copyHorizontalBtn",
                  "copyCustomBtn", "exportTxtBtn", "exportVerticalXlsxBtn",
                  "exportHorizontalXlsxBtn"]
DIALOGS = ["siteModal", "customDelimModal", "horizontalModal", "langModal"]


def test_first_start_with_empty_storage(app):
    assert app.session.title == "Tolva Uploader"
    assert app.execute("return [document.documentElement.lang, document.documentElement.dir];") == [
        "en", "ltr"]
    app.wait_for("return document.getElementById('appVersion').textContent === 'v0.1.3';")
    assert site_options(app) == [[GUEST_ID, "Guest Account", True]]
    assert not hidden(app, "guestNoticeBar")
    assert site_list(app) == [
        ["Guest Account", "Built-in default account (API settings hidden & read-only)", False]]
    assert app.execute("return document.getElementById('statsText').textContent;") == "Ready to upload"
    assert app.execute("return arguments[0].map((id) => document.getElementById(id).disabled);",
                       ACTION_BUTTONS) == [True] * len(ACTION_BUTTONS)
    for element_id in DIALOGS + ["toast", "thumbPreviewPopover", "colThumbHeader", "langEmpty"]:
        assert hidden(app, element_id), element_id
    assert app.execute("return document.getElementById('resultBody').children.length;") == 0
    assert app.execute(
        "return [formatSelect.value, sizeSelect.value, showThumbToggle.checked,"
        " customDelimInput.value, perRowInput.value, perRowInput.min, perRowInput.max];") == [
        "viewer", "full", False, ",", "9", "1", "20"]
    # Start-up stored the language it applied.
    assert app.execute("return localStorage.getItem('tolva_lang_v1');") == "en"
    assert app.execute(
        "const b = document.getElementById('brandHomeBtn');"
        "return [b.title, b.getAttribute('role'), b.tabIndex, b.querySelector('img').alt];") == [
        "https://tolva.example/", "button", 0, "Tolva"]
    # The logo is the vector document, drawn at its CSS size; redrawn at a scale of 3 its mark
    # (the icon inside it) shows, its blue ground at the mark's middle and nothing left of it.
    assert app.execute_async(
        "const done = arguments[arguments.length - 1];"
        "const img = document.querySelector('.brand-logo'); const r = img.getBoundingClientRect();"
        "const c = document.createElement('canvas'); c.width = 273; c.height = 78;"
        "const g = c.getContext('2d'); g.drawImage(img, 0, 0, 273, 78);"
        "const px = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data);"
        "done([new URL(img.currentSrc).pathname.split('/').pop(), img.naturalWidth,"
        "      img.naturalHeight, Math.round(r.width), Math.round(r.height),"
        "      px(6, 39)[2] > 150 && px(6, 39)[3] === 255, px(1, 39)[3]]);") == [
        "tolva_logo.svg", 91, 26, 91, 26, True, 0]
    assert app.execute(
        "const c = document.querySelectorAll('.preset-delim-btn');"
        "return Array.from(c).map((b) => [b.dataset.delim, b.textContent]);") == [
        [",", "Comma (,)"], ["|", "Pipe (|)"], [";", "Semicolon (;)"]]
    shot(app, "page-main-en")


# (selector, CSS property, computed value) for the style table's decisions.
STYLE_CASES = [
    ("body", "background-color", "rgb(245, 247, 250)"),
    ("body", "font-size", "13px"),
    (".topbar", "border-bottom-color", "rgb(229, 231, 235)"),
    (".brand-logo", "height", "26px"),
    (".brand-logo", "width", "91px"),
    ("#appVersion", "background-color", "rgb(239, 246, 255)"),
    ("#appVersion", "font-size", "11px"),
    ("#selectFilesBtn", "background-color", "rgb(37, 99, 235)"),
    ("#manageSitesBtn", "border-top-color", "rgb(209, 213, 219)"),
    ("#manageSitesBtn", "font-size", "12px"),
    ("#manageSitesBtn", "font-weight", "500"),
    ("#retryFailedBtn", "background-color", "rgb(245, 158, 11)"),
    ("#retryFailedBtn", "color", "rgb(69, 26, 3)"),
    ("#clearBtn", "background-color", "rgb(254, 242, 242)"),
    ("#clearBtn", "color", "rgb(185, 28, 28)"),
    ("#copyVerticalBtn", "opacity", "0.45"),
    ("#copyVerticalBtn", "cursor", "not-allowed"),
    ("#siteSelect", "border-top-left-radius", "6px"),
    (".drop-zone", "border-top-style", "dashed"),
    (".drop-zone", "border-top-width", "2px"),
    (".drop-title", "font-size", "15px"),
    (".guest-notice", "background-color", "rgb(255, 251, 235)"),
    (".guest-notice", "color", "rgb(146, 64, 14)"),
    (".stats", "color", "rgb(75, 85, 99)"),
    (".result-table", "table-layout", "fixed"),
    (".result-table th", "position", "sticky"),
    (".result-table th", "background-color", "rgb(249, 250, 251)"),
    (".result-table th", "text-overflow", "ellipsis"),
    (".result-table th.col-action", "text-overflow", "clip"),
    (".table-wrap", "overflow-y", "auto"),
    # The rounded border is the frame's: the scroller itself has square corners (a rounded
    # scroller is clipped to its shape at every frame, which costs a machine without a GPU).
    (".table-frame", "border-top-left-radius", "8px"),
    ("#tableWrap", "border-top-left-radius", "0px"),
    ("#tableWrap", "border-top-width", "0px"),
    ("#historyWrap", "border-top-left-radius", "0px"),
    ("#toast", "z-index", "100"),
    ("#siteModal", "z-index", "50"),
    ("#thumbPreviewPopover", "z-index", "80"),
    ("#showThumbToggle", "accent-color", "rgb(37, 99, 235)"),
]


def computed(app, selector, prop):
    return app.execute(
        "return getComputedStyle(document.querySelector(arguments[0])).getPropertyValue(arguments[1]);",
        selector, prop)


def test_styles_follow_the_style_table(app):
    wrong = [(sel, prop, computed(app, sel, prop), want) for sel, prop, want in STYLE_CASES
             if computed(app, sel, prop) != want]
    assert wrong == []


def header_widths(app):
    return app.execute(
        "return Array.from(document.querySelectorAll('.result-table th'))"
        ".map((th) => Math.round(th.getBoundingClientRect().width));")


def thumbnail_column_fits(app):
    """The Thumbnail column is wider than its 76 px exactly as far as its header text needs
    (English's does), padding included."""
    width, text = app.execute(
        "const th = document.getElementById('colThumbHeader'), r = document.createRange();"
        "r.selectNodeContents(th);"
        "return [th.getBoundingClientRect().width, r.getBoundingClientRect().width + 16];")
    return 76 < width and text <= width <= text + 1


def test_columns_have_fixed_widths_and_the_thumbnail_column_follows_the_switch(app):
    widths = header_widths(app)
    # The Account column (the last) shows only for rows of more than one account.
    assert [widths[0], widths[1], widths[2], widths[3], widths[5], widths[6]] == [48, 210, 96, 0, 128, 0]
    table = app.execute("return Math.round(document.querySelector('.result-table').getBoundingClientRect().width);")
    assert widths[4] == table - (48 + 210 + 96 + 128)

    app.find("#showThumbToggle").click()
    assert not hidden(app, "colThumbHeader")
    assert thumbnail_column_fits(app)
    assert app.execute("return localStorage.getItem('tolva_show_thumb_v1');") == "true"
    app.session.refresh()
    app.wait_until_loaded()
    assert app.execute("return showThumbToggle.checked;") is True
    assert thumbnail_column_fits(app)
    app.find("#showThumbToggle").click()
    assert app.execute("return localStorage.getItem('tolva_show_thumb_v1');") == "false"
    assert header_widths(app)[3] == 0


FINISHED_ROWS = """
tasks = [];
for (let i = 0; i < arguments[0]; i++) {
  tasks.push({id: newId(), filePath: '/pics/p' + i + '.png', fileName: 'p' + i + '.png', status: 'ok',
              url: 'https://tolvacdn.example/i/p' + i + '.png', urlViewer: 'https://tolva.example/image/p' + i,
              mediumUrl: '', thumbUrl: '', error: ''});
}
renderTasksFull();
"""


@pytest.mark.parametrize("rows", [3, 2000])  # all rows built, and only those in view
def test_rows_take_the_header_columns_whether_thumbnails_show_or_not(app, rows):
    app.execute(FINISHED_ROWS, rows)
    for shown in (False, True):
        if app.execute("return showThumbnails;") != shown:
            app.find("#showThumbToggle").click()
        settle(app)
        table, header, row = app.execute(
            "const width = (el) => Math.round(el.getBoundingClientRect().width);"
            "const table = document.querySelector('.result-table');"
            "const row = document.querySelector('#resultBody tr[id^=\"row-\"]');"
            "return [width(table), Array.from(table.tHead.rows[0].cells, width),"
            "        Array.from(row.cells, width)];")
        assert row == header, (shown, row, header)
        assert sum(header) == table, (shown, header, table)
        assert (header[3] > 76) == shown
        assert header[4] == table - sum(header[:4]) - header[5]


def test_only_the_table_scrolls_and_its_header_stays(app):
    # Stand-in rows: enough to overflow the table container.
    app.execute(
        "const body = document.getElementById('resultBody');"
        "for (let i = 0; i < 120; i++) {"
        "  const tr = body.insertRow();"
        "  for (let c = 0; c < 6; c++) tr.insertCell().textContent = 'row ' + i;"
        "  tr.cells[3].className = 'col-thumb col-thumb-cell hidden';"
        "}")
    wrap = app.find("#tableWrap")
    app.execute("arguments[0].scrollTop = 600; window.scrollTo(0, 300);", wrap)
    settle(app)
    state = app.execute(
        "const w = document.getElementById('tableWrap');"
        "const th = document.querySelector('.result-table th').getBoundingClientRect();"
        "return {wrapTop: w.scrollTop, page: document.scrollingElement.scrollTop,"
        "  thTop: Math.round(th.top), wrapBox: Math.round(w.getBoundingClientRect().top),"
        "  drop: Math.round(document.getElementById('dropZone').getBoundingClientRect().top),"
        "  bodyFits: document.body.scrollHeight <= window.innerHeight};")
    assert state["wrapTop"] == 600
    assert state["page"] == 0
    assert state["bodyFits"]
    # The header row sits at the top edge of the container (inside its 1 px border).
    assert abs(state["thTop"] - (state["wrapBox"] + 1)) <= 1
    assert state["drop"] > 0


def hover(app, selector):
    x, y = app.execute(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];", selector)
    app.session.command("POST", "/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "duration": 0, "x": x, "y": y, "origin": "viewport"}]}]})


def test_buttons_brighten_on_hover_only_while_enabled(app):
    hover(app, "#manageSitesBtn")
    assert computed(app, "#manageSitesBtn", "filter") == "brightness(0.95)"
    hover(app, "#copyVerticalBtn")
    assert computed(app, "#copyVerticalBtn", "filter") == "none"
    assert computed(app, "#copyVerticalBtn", "opacity") == "0.45"
    # Clear turns a deeper red instead of darkening.
    app.execute("document.getElementById('clearBtn').disabled = false;")
    hover(app, "#clearBtn")
    assert computed(app, "#clearBtn", "background-color") == "rgb(254, 226, 226)"
    assert computed(app, "#clearBtn", "filter") == "none"


def test_a_second_toast_replaces_the_first_and_runs_its_own_time(app):
    app.execute("showToast('first');")
    assert toast_text(app) == "first"
    time.sleep(1.5)
    app.execute("showToast('second $& {x}');")
    t0 = time.monotonic()
    assert toast_text(app) == "second $& {x}"
    time.sleep(max(0, 1.6 - (time.monotonic() - t0)))
    # 3.1 s after the first: still shown, for the second's own 2.6 s.
    assert toast_text(app) == "second $& {x}"
    app.wait_for("return document.getElementById('toast').classList.contains('hidden');", timeout=3)
    assert time.monotonic() - t0 >= 2.4


def test_narrow_window_wraps_rows_and_narrows_dialogs(app):
    app.session.command("POST", "/window/rect", {"width": 480, "height": 700})
    app.wait_for("return window.innerWidth <= 480;")
    settle(app)
    single_line = app.execute(
        "return ['.topbar-left', '.toolbar-top', '.actions'].map((s) =>"
        " Math.round(document.querySelector(s).getBoundingClientRect().height));")
    assert all(h > 40 for h in single_line), single_line
    app.find("#manageSitesBtn").click()
    ratio = app.execute(
        "return document.querySelector('#siteModal .modal-card').getBoundingClientRect().width"
        " / window.innerWidth;")
    assert abs(ratio - 0.94) < 0.01
    shot(app, "page-narrow")


# dialog id, how to open it, card width, title text
DIALOG_CASES = [
    ("siteModal", "manageSitesBtn", 520, "Account Configuration"),
    ("customDelimModal", None, 400, "Copy with Custom Delimiter"),
    ("horizontalModal", None, 380, "Links per row"),
    ("langModal", "langBtn", 780, "Select Language"),
]


@pytest.mark.parametrize("dialog, opener, width, title", DIALOG_CASES)
def test_dialogs(app, dialog, opener, width, title):
    if opener:
        app.find("#" + opener).click()
    else:
        # Their opening buttons stay disabled until there are results.
        app.execute("document.getElementById(arguments[0]).classList.remove('hidden');", dialog)
    assert not hidden(app, dialog)
    box = app.execute(
        "const m = document.getElementById(arguments[0]);"
        "const c = m.querySelector('.modal-card').getBoundingClientRect();"
        "return {w: Math.round(c.width), title: m.querySelector('.modal-header h3').textContent,"
        "  close: m.querySelector('.modal-header .btn-ghost').textContent,"
        "  cx: Math.round(c.left + c.width / 2), cy: Math.round(c.top + c.height / 2),"
        "  vw: window.innerWidth, vh: window.innerHeight,"
        "  maxh: getComputedStyle(m.querySelector('.modal-card')).maxHeight};", dialog)
    assert (box["w"], box["title"], box["close"]) == (width, title, "\u2715")
    assert abs(box["cx"] - box["vw"] / 2) <= 1 and abs(box["cy"] - box["vh"] / 2) <= 1
    shot(app, f"dialog-{dialog}")


# How many rows of the table are in view, in every language: the table's inner height less its
# header, in rows of the height the built rows have; and whether the area above it had to scroll.
ROWS_IN_VIEW = r"""
const out = {};
for (const {code} of I18N_LANGUAGES) {
  applyLanguage(code);
  const wrap = document.getElementById('tableWrap');
  const row = document.querySelector('#resultBody tr[id^="row-"]').getBoundingClientRect();
  const head = wrap.querySelector('thead').getBoundingClientRect();
  const view = wrap.getBoundingClientRect();
  out[code] = Math.floor((Math.min(view.bottom, innerHeight) - head.bottom + 0.5) / row.height);
}
applyLanguage('en');
return out;
"""

FOLD = r"""
const box = (id) => document.getElementById(id).getBoundingClientRect();
return {drop: Math.round(box('dropZone').height), guest: document.getElementById('guestNoticeBar').getClientRects().length > 0,
        select: box('selectFilesBtn').height > 0 && box('addByAddressBtn').height > 0};
"""


@pytest.mark.parametrize("env, size", [({}, (900, 600)), ({"GDK_DPI_SCALE": "1.5"}, (1400, 900))],
                         ids=["900x600", "dpi-1.5-1400x900"])
def test_rows_fold_the_drop_zone_and_keep_six_rows_in_view_in_every_language(launch, env, size):
    app = launch(env=env)
    app.session.command("POST", "/window/rect", {"width": size[0], "height": size[1]})
    app.wait_for("return window.innerHeight < 700;")
    unfolded = app.execute(FOLD)
    assert unfolded["drop"] > 120 and unfolded["guest"]
    # The guest's notice closes for good: it stays closed after a reload.
    app.execute("document.getElementById('guestNoticeClose').click();")
    assert app.execute("return localStorage.getItem('tolva_guest_notice_closed_v1');") == "true"
    app.session.refresh()
    app.wait_until_loaded()
    assert hidden(app, "guestNoticeBar")
    app.execute(FINISHED_ROWS, 40)
    settle(app)
    folded = app.execute(FOLD)
    # A slim bar that still offers both ways to add images.
    assert folded["drop"] < 50 and folded["select"] and not folded["guest"], folded
    in_view = app.execute(ROWS_IN_VIEW)
    assert len(in_view) == 95
    assert {code: n for code, n in in_view.items() if n < 6} == {}
    # In English everything above the table fits beside those rows without scrolling.
    assert app.execute("const c = document.querySelector('.controls-area');"
                       "return c.scrollHeight <= c.clientHeight + 1;")
    shot(app, "rows-in-view-" + ("dpi" if env else "900x600"))
    # Without rows the drop zone unfolds again.
    app.execute("clearTasks();")
    assert app.execute(FOLD)["drop"] > 120
