"""The real program used with the keyboard alone (key presses through xdotool): Tab reaches every
control of the main view in reading order, Enter and Space operate them, row actions and the
preview included; each dialog takes the focus when it opens, keeps it while open, closes with
Escape or its own buttons and gives the focus back to the control that opened it."""

import pathlib

from accessibility import rows_in_every_state
from page_helpers import clipboard_text, install_fake_browser, wait_for_lines, wait_toast
from upload_service import service_app, upload_server, upload_server_process  # noqa: F401 (fixtures)

# The focused element as a short name: "#id", "row N copy|copy error|retry|remove|link|thumb", "history NAME
# box|link" (a row of the history view, by its file name), "lang CODE",
# "edit" / "delete" (account list), "preset ," (delimiter presets); None on the page itself.
FOCUSED = r"""
const el = document.activeElement;
if (!el || el === document.body || el === document.documentElement) return null;
const row = el.closest("#resultBody tr");
if (row) {
  const what = el.hasAttribute("data-copy") ? "copy" : el.hasAttribute("data-remove") ? "remove"
    : el.hasAttribute("data-copy-error") ? "copy error" : el.hasAttribute("data-retry") ? "retry"
    : el.tagName === "A" ? "link" : el.classList.contains("thumb-box") ? "thumb" : el.tagName;
  return "row " + row.cells[0].textContent + " " + what;
}
const record = el.closest("#historyBody tr[data-index]");
if (record) return "history " + record.cells[1].textContent + " " + (el.tagName === "A" ? "link" : "box");
if (el.hasAttribute("data-lang")) return "lang " + el.getAttribute("data-lang");
if (el.hasAttribute("data-edit")) return "edit";
if (el.hasAttribute("data-edit-guest")) return "guest options";
if (el.hasAttribute("data-del")) return "delete";
if (el.hasAttribute("data-delim")) return "preset " + el.getAttribute("data-delim");
return el.id ? "#" + el.id : el.tagName + "." + el.className;
"""

MAIN_ORDER = [
    "#brandHomeBtn", "#siteSelect", "#manageSitesBtn", "#buyPlanBtn", "#historyBtn", "#langBtn", "#appVersion",
    "#selectFilesBtn", "#addByAddressBtn", "#formatSelect", "#sizeSelect", "#showThumbToggle", "#rowFilterSelect", "#stopBtn",
    "#retryFailedBtn", "#clearBtn", "#batchExpirySelect", "#batchNsfwSelect", "#keepLocationToggle",
    "#copyVerticalBtn", "#copyHorizontalBtn", "#copyCustomBtn", "#exportTxtBtn", "#exportVerticalXlsxBtn",
    "#exportHorizontalXlsxBtn",
    "row 1 thumb", "row 1 link", "row 1 copy", "row 1 remove", "row 2 copy error", "row 2 retry", "row 2 remove",
] + [f"row {n} remove" for n in range(3, 14)]

# The history view's two date fields: Tab stops at a date field's month, day and year in turn.
DATE_FIELDS = ["#historyFrom"] * 3 + ["#historyTo"] * 3

# Each dialog: its opener, where the focus goes on opening, its Tab stops from there on round to
# the same place (so the last step shows that Tab stays inside).
DIALOGS = [
    ("#manageSitesBtn", "guest options",
     ["edit", "delete", "#siteName", "#siteApiUrl", "#siteApiKey", "#siteAlbumId", "#optExpirySelect",
      "#optWidthInput", "#optTagsInput", "#optDescriptionInput", "#optNsfwCheck", "#optTitleFromNameCheck",
      "#siteUseNow", "#saveSiteBtn", "#resetFormBtn", "#configTokenInput", "#importTokenBtn", "#exportTokenBtn",
      "#closeModalBtn", "guest options"]),
    ("#copyCustomBtn", "#customDelimInput",
     ["#cancelCustomDelimBtn", "#confirmCustomDelimBtn", "#closeCustomDelimModalBtn", "preset ,", "preset |",
      "preset ;", "#customDelimInput"]),
    ("#exportHorizontalXlsxBtn", "#perRowInput",
     ["#cancelHorizontalBtn", "#confirmHorizontalBtn", "#closeHorizontalModalBtn", "#perRowInput"]),
    # The About: its close button, then its text (a region the keyboard scrolls).
    ("#appVersion", "#closeAboutModalBtn", ["#aboutBody", "#closeAboutModalBtn"]),
    ("#addByAddressBtn", "#addressInput",
     ["#cancelAddressBtn", "#confirmAddressBtn", "#closeAddressModalBtn", "#addressInput"]),
    # The history view: its rows' stops ("history rows", each row's box and the link of an
    # upload) depend on the records, newest first; the copy and export buttons wait for a choice.
    ("#historyBtn", "#historySearch",
     ["#historyAccount", "#historySuccess"] + DATE_FIELDS + ["#historyClearBtn", "#historySelectAll",
      "history rows", "#keepHistoryToggle", "#reuseUploadsToggle", "#closeHistoryModalBtn", "#historySearch"]),
]


def history_row_stops(app):
    """The Tab stops of the history view's rows: each record's box, and the link of an upload."""
    ok, page = app.invoke("history_list", {})
    assert ok and page["records"], page
    return [stop for record in page["records"]
            for name in [record.get("fileName") or pathlib.PurePath(record["filePath"]).name]
            for stop in [f"history {name} box"] + ([f"history {name} link"] if record["success"] else [])]


class Keyboard:
    def __init__(self, app):
        self.app = app
        self.window = app.native_window("Tolva Uploader$")

    def press(self, *keys):
        self.app.native_keys(self.window, *keys)

    def focused(self):
        return self.app.execute(FOCUSED)

    def expect(self, name):
        """Waits until the focus is on `name`; fails with where it is instead."""
        try:
            self.app.wait_for("return (() => {" + FOCUSED + "})() === arguments[0];", name, timeout=3)
        except Exception:
            raise AssertionError(f"focus on {self.focused()!r}, wanted {name!r}") from None

    def walk(self, names, key="Tab"):
        for name in names:
            self.press(key)
            self.expect(name)


def shown(app, element_id):
    return app.execute("return !document.getElementById(arguments[0]).classList.contains('hidden');", element_id)


def test_main_view_and_row_actions_by_keyboard(service_app, upload_server, tmp_path):
    app = service_app
    app.execute("document.getElementById('showThumbToggle').click();")
    rows_in_every_state(app, upload_server, tmp_path / "pics")
    opened = install_fake_browser(app)
    keys = Keyboard(app)

    app.execute("document.activeElement.blur();")
    keys.walk(MAIN_ORDER)
    keys.walk(list(reversed(MAIN_ORDER[-6:-1])), key="shift+Tab")

    # Every focused control shows where the focus is.
    outline = app.execute("const s = getComputedStyle(document.activeElement);"
                          "return [s.outlineStyle, s.outlineWidth];")
    assert outline[0] != "none" and outline[1] != "0px", outline

    # The thumbnail: focus shows the preview, Escape hides it, Enter opens the image's page.
    app.execute("document.querySelector('#resultBody .thumb-box').focus();")
    app.wait_for("return !document.getElementById('thumbPreviewPopover').classList.contains('hidden');")
    keys.press("Escape")
    app.wait_for("return document.getElementById('thumbPreviewPopover').classList.contains('hidden');")
    keys.press("Return")
    assert wait_for_lines(opened, 1) == ["https://tolva.example/image/a"]
    keys.press("Tab")
    keys.expect("row 1 link")
    app.wait_for("return document.getElementById('thumbPreviewPopover').classList.contains('hidden');")

    # Copy with Enter, then removing the failed row with Space: the focus goes to the row after.
    keys.walk(["row 1 copy"])
    keys.press("Return")
    wait_toast(app, "Copied to clipboard")
    assert clipboard_text(app) == "https://tolva.example/image/a"
    keys.walk(["row 1 remove", "row 2 copy error"])
    keys.press("Return")
    wait_toast(app, "Error copied to clipboard")
    assert clipboard_text(app) == "Rejected by the service"
    keys.walk(["row 2 retry", "row 2 remove"])
    keys.press("space")
    app.wait_for("return !document.querySelector('#resultBody .badge-err');")
    keys.expect("row 3 remove")

    # The drop zone's Select Images opens the file chooser; Escape there leaves the focus on it.
    app.execute("document.getElementById('selectFilesBtn').focus();")
    keys.press("Return")
    chooser = app.native_window("^Open$")
    app.native_keys(chooser, "Escape")
    assert app.native_window_gone("^Open$")
    keys.expect("#selectFilesBtn")


def test_dialogs_by_keyboard(service_app, upload_server, tmp_path):
    app = service_app
    rows_in_every_state(app, upload_server, tmp_path / "pics")
    keys = Keyboard(app)

    rows = history_row_stops(app)
    for opener, first, stops in DIALOGS:
        stops = [name for stop in stops for name in (rows if stop == "history rows" else [stop])]
        app.execute("document.querySelector(arguments[0]).focus();", opener)
        keys.press("Return")
        keys.expect(first)
        keys.walk(stops)
        keys.walk(list(reversed(stops[:-1])), key="shift+Tab")
        keys.press("Escape")
        keys.expect(opener)
        assert not app.execute("return !!document.querySelector('.modal:not(.hidden)');"), opener

    # An account's Delete asks first, in a dialog of its own over the account dialog: the focus
    # starts on Cancel, Tab stays between its two buttons, Escape gives it back to Delete.
    app.execute("document.getElementById('manageSitesBtn').focus();")
    keys.press("Return")
    keys.expect("guest options")
    keys.walk(["edit", "delete"])
    keys.press("Return")
    keys.expect("#cancelSiteDeleteBtn")
    keys.walk(["#confirmSiteDeleteBtn", "#cancelSiteDeleteBtn"])
    keys.press("Escape")
    keys.expect("delete")
    assert app.execute("return sites.length;") == 1
    keys.press("Escape")
    keys.expect("#manageSitesBtn")

    # Operated from the keyboard: a preset and Enter copy with that delimiter and close the
    # dialog; Cancel closes the other; both give the focus back.
    app.execute("document.getElementById('copyCustomBtn').focus();")
    keys.press("Return")
    keys.expect("#customDelimInput")
    keys.walk(["#cancelCustomDelimBtn", "#confirmCustomDelimBtn", "#closeCustomDelimModalBtn", "preset ,",
               "preset |"])
    keys.press("space")
    keys.expect("#customDelimInput")
    assert app.execute("return document.getElementById('customDelimInput').value;") == "|"
    keys.press("Return")
    wait_toast(app, "Copied 1 items (delimiter: |) · 12 failed or unfinished rows left out")
    keys.expect("#copyCustomBtn")
    assert shown(app, "customDelimModal") is False

    app.execute("document.getElementById('exportHorizontalXlsxBtn').focus();")
    keys.press("Return")
    keys.walk(["#cancelHorizontalBtn"])
    keys.press("Return")
    keys.expect("#exportHorizontalXlsxBtn")

    # Add by address: lines that are not addresses are named and the dialog stays, with the focus
    # on Add; an address on its own becomes a row.
    def add_by_keys(text):
        app.native_type(keys.window, text)
        keys.walk(["#cancelAddressBtn", "#confirmAddressBtn"])
        keys.press("Return")

    app.execute("document.getElementById('addByAddressBtn').focus();")
    keys.press("Return")
    keys.expect("#addressInput")
    add_by_keys("ftp://img.example/x.png")
    app.wait_for("return !document.getElementById('addressProblem').classList.contains('hidden');")
    keys.expect("#confirmAddressBtn")
    keys.walk(["#closeAddressModalBtn", "#addressInput"])
    keys.press("ctrl+a")
    add_by_keys("https://img.example/by-keys.png")
    app.wait_for("return tasks.some((t) => t.fileName === 'by-keys.png');")
    keys.expect("#addByAddressBtn")
    assert not shown(app, "addressModal")

    # The history view: a search typed, the one row found chosen with Space, copied with Enter on
    # Copy Lines; Clear History asks first, and Escape there keeps everything.
    app.execute("document.getElementById('historyBtn').focus();")
    keys.press("Return")
    keys.expect("#historySearch")
    app.native_type(keys.window, "a-done")
    app.wait_for("return historyView.done && historyView.records.length === 1 && "
                 "document.querySelectorAll('#historyBody tr[data-index]').length === 1;")
    keys.walk(["#historyAccount", "#historySuccess"] + DATE_FIELDS + ["#historyClearBtn", "#historySelectAll",
                                                                      "history a-done.png box"])
    keys.press("space")
    app.wait_for("return !!document.querySelector('#historyBody tr.chosen');")
    keys.expect("history a-done.png box")
    keys.walk(["#historySelectAll", "#historyClearBtn", "#historyDeleteBtn", "#historyExportHorizontalXlsxBtn",
               "#historyExportVerticalXlsxBtn", "#historyExportTxtBtn", "#historyCopyCustomBtn",
               "#historyCopyHorizontalBtn", "#historyCopyVerticalBtn"], key="shift+Tab")
    keys.press("Return")
    wait_toast(app, "Copied 1 lines")
    assert clipboard_text(app) == "https://tolva.example/image/a"
    app.execute("document.getElementById('historyClearBtn').focus();")
    keys.press("Return")
    keys.expect("#cancelHistoryClearBtn")
    keys.walk(["#confirmHistoryClearBtn", "#cancelHistoryClearBtn"])
    keys.press("Escape")
    keys.expect("#historyClearBtn")
    keys.press("Escape")
    keys.expect("#historyBtn")
    assert not shown(app, "historyModal")
    assert len(history_row_stops(app)) == len(rows)

    # The language picker: focus in its search field, Tab to the languages, Enter picks one; the
    # page speaks it and the focus is back on the language button.
    app.execute("document.getElementById('langBtn').focus();")
    keys.press("space")
    keys.expect("#langSearchInput")
    app.native_type(keys.window, "deu")
    app.wait_for("return document.querySelectorAll('#langGrid .lang-item').length === 1;")
    keys.walk(["lang de"])
    keys.press("Return")
    app.wait_for("return document.documentElement.lang === 'de';")
    keys.expect("#langBtn")
    assert not shown(app, "langModal")
    # Closing by its own button: Shift+Tab from the search field goes back to the close button.
    keys.press("Return")
    keys.expect("#langSearchInput")
    keys.walk(["#closeLangModalBtn"], key="shift+Tab")
    keys.press("Return")
    keys.expect("#langBtn")
