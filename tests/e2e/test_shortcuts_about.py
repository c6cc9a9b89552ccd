"""The window's keyboard shortcuts, pressed as keys (xdotool) in the real program: Ctrl+O opens the
file chooser, Delete removes the row that has the focus, F1 opens the About, which shows the
version, the licences, the data folders as the program names them, and the shortcuts."""

import subprocess

from page_helpers import hidden, settle

ROWS = """
tasks = [];
for (let i = 0; i < 5; i++) {
  tasks.push({id: newId(), filePath: '/pics/p' + i + '.png', fileName: 'p' + i + '.png', status: 'ok',
              url: 'https://tolvacdn.example/i/p' + i + '.png', urlViewer: 'https://tolva.example/image/p' + i,
              mediumUrl: '', thumbUrl: '', error: ''});
}
renderTasksFull();
"""

FOCUSED = "const e = document.activeElement; return e ? (e.id || e.getAttribute('data-remove') || e.tagName) : null;"


def test_f1_opens_the_about_with_version_licences_folders_and_shortcuts(app):
    window = app.native_window("^Tolva Uploader$")
    app.execute("document.getElementById('selectFilesBtn').focus();")
    app.native_keys(window, "F1")
    app.wait_for("return !document.getElementById('aboutModal').classList.contains('hidden');")
    home = app.home
    app.wait_for("return document.getElementById('aboutWebDataPath').textContent !== '\u2014';")
    about = app.execute(
        "const text = (id) => document.getElementById(id).textContent;"
        "return {version: text('aboutVersion'), history: text('aboutHistoryPath'),"
        "  settings: text('aboutSettingsPath'), webData: text('aboutWebDataPath'),"
        "  keys: Array.from(document.querySelectorAll('#aboutModal kbd'), (k) => k.textContent),"
        "  libraries: Array.from(document.querySelectorAll('#aboutLibraries li'), (li) => li.textContent),"
        "  licence: document.querySelector('[data-i18n=aboutLicenceText]').textContent};")
    assert about["version"] == "Tolva Uploader v0.1.3"
    assert about["history"] == str(home.data_home / "com.tolva.uploader" / "history.sqlite3")
    assert about["settings"] == str(home.config_home / "tolva-uploader" / "settings.json")
    assert about["webData"] == str(home.data_home / "com.tolva.uploader")
    assert about["keys"] == ["Ctrl+O", "Delete", "F1", "Ctrl+Q"]
    assert "SQLite \u2014 blessing (public domain)" in about["libraries"] and len(about["libraries"]) >= 8
    assert about["licence"].startswith("Tolva Uploader is proprietary software")
    # The history's database is where the About says it is.
    assert (home.data_home / "com.tolva.uploader" / "history.sqlite3").exists()
    app.native_keys(window, "Escape")
    assert hidden(app, "aboutModal")
    assert app.execute(FOCUSED) == "selectFilesBtn"
    # The version tag opens it too, and in another language the dialog speaks it.
    app.execute("applyLanguage('de');")
    app.find("#appVersion").click()
    assert app.execute("return document.getElementById('aboutModalTitle').textContent;") == "Über Tolva Uploader"
    app.find("#closeAboutModalBtn").click()
    assert hidden(app, "aboutModal")


def test_ctrl_o_opens_the_file_chooser_and_delete_removes_the_focused_row(app):
    window = app.native_window("^Tolva Uploader$")
    app.execute(ROWS)
    settle(app)
    # Delete on a row's control removes that row; the focus goes to the row now in its place.
    ids = app.execute("return tasks.map((t) => t.id);")
    app.execute("document.querySelector('#resultBody [data-copy=\"' + arguments[0] + '\"]').focus();", ids[1])
    app.native_keys(window, "Delete")
    app.wait_for("return tasks.length === 4;")
    assert app.execute("return tasks.map((t) => t.id);") == [ids[0]] + ids[2:]
    assert app.execute(FOCUSED) == ids[2]
    app.native_keys(window, "Delete")
    app.wait_for("return tasks.length === 3;")
    assert app.execute("return tasks.map((t) => t.id);") == [ids[0]] + ids[3:]
    # Outside the table Delete removes nothing.
    app.execute("document.getElementById('formatSelect').focus();")
    app.native_keys(window, "Delete")
    settle(app)
    assert app.execute("return tasks.length;") == 3

    app.native_keys(window, "ctrl+o")
    chooser = app.native_window("^Open$")
    app.native_keys(chooser, "Escape")
    assert app.native_window_gone("^Open$")
    # Not while a dialog of the page is open.
    app.find("#manageSitesBtn").click()
    app.native_keys(window, "ctrl+o")
    settle(app)
    assert app.execute("return !!document.querySelector('.modal:not(.hidden)');")
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Open$"],
                           capture_output=True, text=True, env=app.env).stdout.split()
    assert found == []
