"""Copy and export actions in the real program: the clipboard read back from the X display,
files written through the native save dialog and read back."""

import pathlib
import re

import openpyxl
import pytest

from upload_service import (  # noqa: F401 (fixtures)
    API_URL, OTHER_API_URL, add_account, answer, choose_account, clipboard_text, failure,
    make_images, rows, save_dialog, service_app, settle, shot, toast_text, upload_server,
    upload_server_process, wait_rows_settled, wait_toast)


def set_format(app, fmt, size="full"):
    app.execute("for (const [id, v] of [['formatSelect', arguments[0]], ['sizeSelect', arguments[1]]]) {"
                "  const s = document.getElementById(id); s.value = v;"
                "  s.dispatchEvent(new Event('change')); }", fmt, size)


def outputs(app):
    return app.execute("return tasks.filter((t) => t.status === 'ok').map(getFormattedOutput);")


def finished_batch(app, server, tmp_path, good=3, names=None):
    """One failed task first, then `good` successful ones, each with its own addresses."""
    bad = add_account(app, "Bad", OTHER_API_URL)
    server.rules([
        {"path": "/api/1/upload", "host": "tolvaimg.example", "status": 400,
         "body": failure("Rejected")},
    ])
    make_images(tmp_path / "bad", ["rejected.png"])
    app.drop([tmp_path / "bad"])
    wait_rows_settled(app, 1)
    good_id = add_account(app, "Good", API_URL)
    names = names or [f"photo{i}.png" for i in range(1, good + 1)]
    make_images(tmp_path / "good", names)
    app.drop([tmp_path / "good"])
    wait_rows_settled(app, len(names) + 1)
    return bad, good_id


def test_copy_lines_tabs_and_one_row(service_app, upload_server, tmp_path):
    app = service_app
    finished_batch(app, upload_server, tmp_path)
    set_format(app, "bbcode", "full")
    want = outputs(app)
    assert len(want) == 3 and all(w.startswith("[url=") for w in want)

    # The toast counts the failed row it left out.
    app.find("#copyVerticalBtn").click()
    wait_toast(app, "Copied 3 lines · 1 failed or unfinished rows left out")
    assert clipboard_text(app) == "\n".join(want)

    app.find("#copyHorizontalBtn").click()
    wait_toast(app, "Copied 3 tab-separated items · 1 failed or unfinished rows left out")
    assert clipboard_text(app) == "\t".join(want)

    app.find_all("#resultBody [data-copy]")[1].click()
    wait_toast(app, "Copied to clipboard")
    assert clipboard_text(app) == want[1]

    # One success: the same wording with the count 1.
    app.find("#clearBtn").click()
    make_images(tmp_path / "one", ["single.png"])
    app.drop([tmp_path / "one"])
    wait_rows_settled(app, 1)
    app.find("#copyVerticalBtn").click()
    wait_toast(app, "Copied 1 lines")
    assert clipboard_text(app) == outputs(app)[0]


def open_delimiter_dialog(app):
    app.find("#copyCustomBtn").click()
    # Shown at once; 50 ms later the field has the focus with all its text selected.
    return app.wait_for(
        "const i = document.getElementById('customDelimInput');"
        "return !customDelimModal.classList.contains('hidden') && document.activeElement === i"
        " && i.selectionStart === 0 && i.selectionEnd === i.value.length ? [i.value] : null;")[0]


def click_at(app, x, y):
    app.session.command("POST", "/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "duration": 0, "origin": "viewport", "x": x, "y": y},
                    {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})


def test_custom_delimiter_dialog(service_app, upload_server, tmp_path):
    app = service_app
    finished_batch(app, upload_server, tmp_path)
    want = outputs(app)
    assert open_delimiter_dialog(app) == ","

    # Typed as it is, with Enter or the Copy button; nothing in it is interpreted.
    for delim, confirm in (("", "enter"), ("$&$1{delim}", "button"), (" \\t | ", "enter"),
                           ("{count}", "button")):
        field = app.find("#customDelimInput")
        field.clear()
        if delim:
            field.send_keys(delim)
        if confirm == "enter":
            field.send_keys("\ue007")
        else:
            app.find("#confirmCustomDelimBtn").click()
        wait_toast(app, f"Copied 3 items (delimiter: {delim}) · 1 failed or unfinished rows left out")
        assert clipboard_text(app) == delim.join(want)
        assert app.execute("return customDelimModal.classList.contains('hidden');")
        assert open_delimiter_dialog(app) == delim  # the field keeps what was left in it

    # Presets replace the text and give the field the focus.
    for label, delim in (("presetPipe", "|"), ("presetSemicolon", ";"), ("presetComma", ",")):
        app.find(f"#customDelimModal [data-i18n='{label}']").click()
        assert app.execute("return [customDelimInput.value, document.activeElement.id];") == [
            delim, "customDelimInput"]

    # Cancel, the close button and the backdrop close it without copying.
    before = clipboard_text(app)
    app.execute("document.getElementById('toast').classList.add('hidden');")
    for how in ("#cancelCustomDelimBtn", "#closeCustomDelimModalBtn", "backdrop"):
        if how == "backdrop":
            click_at(app, 4, 4)
        else:
            app.find(how).click()
        assert app.execute("return customDelimModal.classList.contains('hidden');"), how
        assert toast_text(app) is None and clipboard_text(app) == before
        open_delimiter_dialog(app)
    # A click inside the card leaves it open.
    app.find("#customDelimModalDesc").click()
    assert not app.execute("return customDelimModal.classList.contains('hidden');")


TXT_NAME = re.compile(r"^tolva_export_\d{8}_\d{4}\.txt$")


def test_text_export_bytes_and_cancel(service_app, upload_server, tmp_path):
    app = service_app
    finished_batch(app, upload_server, tmp_path, names=["été 1.png", "日本.png"])
    set_format(app, "markdown", "medium")
    want = outputs(app)
    out = tmp_path / "out"
    out.mkdir()

    app.execute("document.getElementById('toast').classList.add('hidden');")
    app.find("#exportTxtBtn").click()
    save_dialog(cancel=True)
    settle(app)
    assert list(out.iterdir()) == [] and toast_text(app) is None

    app.find("#exportTxtBtn").click()
    save_dialog(folder=out)
    wait_toast(app, "TXT file exported")
    [written] = list(out.iterdir())
    assert TXT_NAME.match(written.name), written.name
    assert written.read_bytes() == "\n".join(want).encode("utf-8")
    assert not written.read_bytes().endswith(b"\n")


def read_sheet(path):
    book = openpyxl.load_workbook(path)
    sheet = book.active
    cells = [[c.value for c in row] for row in sheet.iter_rows()]
    return sheet, cells


def test_vertical_workbook_in_english_and_arabic(service_app, upload_server, tmp_path):
    app = service_app
    finished_batch(app, upload_server, tmp_path, names=["a.png", "b.png"])
    set_format(app, "html")
    want = outputs(app)
    out = tmp_path / "out"
    out.mkdir()

    app.find("#exportVerticalXlsxBtn").click()
    save_dialog(folder=out)
    wait_toast(app, "Excel (.xlsx) exported")
    [written] = list(out.iterdir())
    assert re.match(r"^tolva_vertical_\d{8}_\d{4}\.xlsx$", written.name)
    sheet, cells = read_sheet(written)
    assert cells == [["Original Filename", "Filename (No Ext)", "Link / Embed Code"],
                     ["a.png", "a", want[0]], ["b.png", "b", want[1]]]
    assert not sheet.sheet_view.rightToLeft

    app.execute("applyLanguage('ar');")
    labels = app.execute("return ['xlsxColFileName', 'xlsxColFileStem', 'xlsxColResult']"
                         ".map((k) => t(k));")
    app.find("#exportVerticalXlsxBtn").click()
    save_dialog(path=out / "arabic.xlsx")
    app.wait_for("return document.getElementById('toast').textContent === t('toastXlsxExportSuccess');")
    sheet, cells = read_sheet(out / "arabic.xlsx")
    assert cells[0] == labels and cells[0] != ["Original Filename", "Filename (No Ext)",
                                               "Link / Embed Code"]
    assert sheet.sheet_view.rightToLeft


@pytest.mark.parametrize("typed, per_row", [("", 9), ("0", 1), ("35", 20), ("7.9", 7)])
def test_horizontal_workbook_items_per_row(service_app, upload_server, tmp_path, typed, per_row):
    app = service_app
    finished_batch(app, upload_server, tmp_path, good=21)
    want = outputs(app)
    out = tmp_path / "out"
    out.mkdir()
    app.find("#exportHorizontalXlsxBtn").click()
    assert app.execute("return !horizontalModal.classList.contains('hidden');")
    field = app.find("#perRowInput")
    field.clear()
    if typed:
        field.send_keys(typed)
    app.find("#confirmHorizontalBtn").click()
    assert app.execute("return horizontalModal.classList.contains('hidden');")
    save_dialog(folder=out)
    wait_toast(app, "Excel (.xlsx) exported")
    [written] = list(out.iterdir())
    assert re.match(r"^tolva_horizontal_\d{8}_\d{4}\.xlsx$", written.name)
    _, cells = read_sheet(written)
    header = [v for v in cells[0][1:] if v is not None]
    assert header == [f"Image {j}" for j in range(1, per_row + 1)]
    assert cells[3][1:1 + per_row] == want[:per_row]
    # The field keeps the value for the next opening.
    assert app.execute("return perRowInput.value;") == typed


def test_horizontal_dialog_cancel_and_close(service_app, upload_server, tmp_path):
    app = service_app
    finished_batch(app, upload_server, tmp_path, good=1)
    for how in ("#cancelHorizontalBtn", "#closeHorizontalModalBtn"):
        app.find("#exportHorizontalXlsxBtn").click()
        click_at(app, 4, 4)  # the backdrop does nothing in this dialog
        assert not app.execute("return horizontalModal.classList.contains('hidden');")
        app.find(how).click()
        assert app.execute("return horizontalModal.classList.contains('hidden');")
    settle(app)
    assert app.execute("return !!document.querySelector('.modal:not(.hidden)');") is False


def test_native_export_failure_is_shown(service_app, upload_server, tmp_path):
    app = service_app
    finished_batch(app, upload_server, tmp_path, good=1)
    # A folder that takes no new files, whoever writes: the dialog accepts the name, the
    # native write fails with the system's reason.
    target = pathlib.Path("/proc/tolva-export-test.txt")
    with pytest.raises(OSError) as refused:
        open(target, "w")
    reason = f"{refused.value.strerror} (os error {refused.value.errno})"

    app.find("#exportTxtBtn").click()
    save_dialog(path=target)
    wait_toast(app, "Export failed: Failed to save TXT: " + reason)

    app.find("#exportVerticalXlsxBtn").click()
    save_dialog(path=target.with_suffix(".xlsx"))
    app.wait_for("return document.getElementById('toast').textContent"
                 ".startsWith('Export failed: Failed to save Excel: ');")
