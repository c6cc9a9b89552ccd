"""Retry through the account each row was sent with, per row and for all failed, the rows' filter,
and the states a row and the summary tell (paused after Stop, awaiting the service's answer), in
the real program against the loopback service, which keeps each request's form so that the key
every row went with is seen."""

import pytest

from page_helpers import clipboard_text, wait_toast
from upload_service import (  # noqa: F401 (fixtures)
    API_URL, OTHER_API_URL, UploadServer, add_account, choose_account, failure, form_fields,
    make_images, proxy_env, rows, wait_rows_settled)


@pytest.fixture(scope="module")
def form_server():
    server = UploadServer(keep_bodies=True)
    yield server
    server.close()


@pytest.fixture
def form_app(launch, form_server):
    form_server.reset()
    return launch(env=proxy_env(form_server))


def sent(server, since):
    """(file name, host, key) of each upload after the first `since`, sorted."""
    got = []
    for record in server.uploads()[since:]:
        fields = form_fields(record)
        got.append((fields["source"][1], record["host"], fields.get("key", "")))
    return sorted(got)


def account_cells(app):
    return app.execute("return Array.from(document.querySelectorAll('#resultBody tr'))"
                       ".map((tr) => tr.cells[6].textContent);")


def column_shown(app):
    return app.execute("return !document.getElementById('colAccountHeader').classList.contains('hidden');")


def test_retry_goes_through_each_rows_account_and_asks_when_it_is_gone(form_app, form_server, tmp_path):
    app = form_app
    refuser = add_account(app, "Refuser", API_URL, api_key="key-refuser")
    good = add_account(app, "Good", OTHER_API_URL, api_key="key-good")
    # Refuser's service refuses everything; Good's refuses g2.png once.
    form_server.rules([
        {"path": "/api/1/upload", "host": "tolva.example", "status": 400, "body": failure("Refused")},
        {"path": "/api/1/upload", "host": "tolvaimg.example", "file": "g2.png", "times": 1, "status": 500,
         "body": failure("Busy", 500)},
    ])
    choose_account(app, refuser)
    app.drop(make_images(tmp_path / "r", ["r1.png", "r2.png"]))
    wait_rows_settled(app, 2)
    assert not column_shown(app), "one account so far: no Account column"
    choose_account(app, good)
    app.drop(make_images(tmp_path / "g", ["g1.png", "g2.png"]))
    got = wait_rows_settled(app, 4)
    assert [r["status"] for r in got] == ["Failed", "Failed", "Success", "Failed"]
    assert column_shown(app)
    assert account_cells(app) == ["Refuser", "Refuser", "Good", "Good"]

    # Good is active; each failed row goes again through its own account, with its key.
    before = len(form_server.uploads())
    app.find("#retryFailedBtn").click()
    got = app.wait_for("return tasks.every((t) => t.status === 'ok' || t.status === 'err') &&"
                       " tasks[3].status === 'ok' ? tasks.map((t) => t.status) : null;", timeout=30)
    assert got == ["err", "err", "ok", "ok"]
    assert sent(form_server, before) == [
        ("g2.png", "tolvaimg.example", "key-good"),
        ("r1.png", "tolva.example", "key-refuser"),
        ("r2.png", "tolva.example", "key-refuser")]
    assert [r["detail"] for r in rows(app)][:2] == ["The service said: Refused"] * 2

    # Refuser is deleted: its rows say so, and Retry sends nothing until an account is chosen.
    app.find("#manageSitesBtn").click()
    app.find(f"#siteList [data-del='{refuser}']").click()
    app.find("#confirmSiteDeleteBtn").click()
    app.find("#closeModalBtn").click()
    assert account_cells(app) == ["Refuser (deleted)", "Refuser (deleted)", "Good", "Good"]
    before = len(form_server.uploads())
    app.find("#retryFailedBtn").click()
    app.wait_for("return !document.getElementById('retryAccountModal').classList.contains('hidden');")
    assert app.execute("return document.getElementById('retryAccountDesc').textContent;") == (
        "2 files were sent with an account that no longer exists. Choose the account to retry them through.")
    assert app.execute("return Array.from(retryAccountSelect.options).map((o) => [o.value, o.text]);") == [
        ["__builtin_guest__", "Guest Account"], [good, "Good"]]
    # Cancel: nothing is sent, the rows stay failed.
    app.find("#cancelRetryAccountBtn").click()
    assert len(form_server.uploads()) == before
    assert [r["status"] for r in rows(app)][:2] == ["Failed", "Failed"]

    app.find("#retryFailedBtn").click()
    app.wait_for("return !document.getElementById('retryAccountModal').classList.contains('hidden');")
    app.execute("retryAccountSelect.value = arguments[0];", good)
    app.find("#confirmRetryAccountBtn").click()
    got = wait_rows_settled(app, 4)
    assert all(r["status"] == "Success" for r in got)
    assert sent(form_server, before) == [
        ("r1.png", "tolvaimg.example", "key-good"),
        ("r2.png", "tolvaimg.example", "key-good")]
    assert account_cells(app) == ["Good", "Good", "Good", "Good"]


def test_saving_an_account_keeps_the_active_one_unless_asked(form_app):
    app = form_app
    first = add_account(app, "First", API_URL, api_key="key-first")
    second = add_account(app, "Second", OTHER_API_URL, api_key="key-second", use=False)
    assert app.execute("return [activeSiteId, siteSelect.value];") == [first, first]
    # Editing the active account shows it asked for; saving it so keeps it active.
    app.find("#manageSitesBtn").click()
    app.find(f"#siteList [data-edit='{first}']").click()
    app.wait_for("return editSiteId.value === arguments[0] && siteUseNow.checked;", first)
    app.find("#saveSiteBtn").click()
    app.wait_for("return editSiteId.value === '';")
    assert app.execute("return activeSiteId;") == first
    # Asked for while editing another: that one becomes active.
    app.find(f"#siteList [data-edit='{second}']").click()
    app.wait_for("return editSiteId.value === arguments[0] && !siteUseNow.checked;", second)
    app.find("#siteUseNow").click()
    app.find("#saveSiteBtn").click()
    app.wait_for("return activeSiteId === arguments[0] && siteSelect.value === arguments[0];", second)


def test_a_failed_row_retries_and_copies_its_error_on_its_own(form_app, form_server, tmp_path):
    app = form_app
    refuser = add_account(app, "Refuser", API_URL, api_key="key-refuser")
    good = add_account(app, "Good", OTHER_API_URL, api_key="key-good")
    form_server.rules([
        {"path": "/api/1/upload", "file": "f1.png", "times": 1, "status": 500, "body": failure("Busy", 500)},
        {"path": "/api/1/upload", "file": "f2.png", "status": 400, "body": failure("Not an image")},
    ])
    choose_account(app, refuser)
    app.drop(make_images(tmp_path / "f", ["f1.png", "f2.png", "f3.png"]))
    assert [r["status"] for r in wait_rows_settled(app, 3)] == ["Failed", "Failed", "Success"]
    # Only failed rows have a retry and a copy of their error.
    buttons = app.execute("return Array.from(document.querySelectorAll('#resultBody tr'), (tr) =>"
                          " [!!tr.querySelector('[data-retry]'), !!tr.querySelector('[data-copy-error]')]);")
    assert buttons == [[True, True], [True, True], [False, False]]

    # The copy toasts count the rows they left out.
    app.find("#copyVerticalBtn").click()
    wait_toast(app, "Copied 1 lines · 2 failed or unfinished rows left out")

    # The second row's error as the program got it (the row says it in the page's words).
    app.find("#resultBody tr:nth-child(2) [data-copy-error]").click()
    wait_toast(app, "Error copied to clipboard")
    assert clipboard_text(app) == "Not an image"

    # The first row alone, through its own account while Good is active; the second keeps its error.
    choose_account(app, good)
    before = len(form_server.uploads())
    app.find("#resultBody tr:nth-child(1) [data-retry]").click()
    app.wait_for("return tasks[0].status === 'ok';", timeout=20)
    assert sent(form_server, before) == [("f1.png", "tolva.example", "key-refuser")]
    got = rows(app)
    assert [r["status"] for r in got] == ["Success", "Failed", "Success"]
    assert got[1]["detail"] == "The service said: Not an image"
    app.find("#copyVerticalBtn").click()
    wait_toast(app, "Copied 2 lines · 1 failed or unfinished rows left out")


def choose_filter(app, value):
    app.find("#rowFilterSelect").click()
    app.find(f"#rowFilterSelect option[value='{value}']").click()
    app.wait_for("return rowFilter === arguments[0];", value)


def shown_names(app):
    return [r["name"] for r in rows(app)]


def test_the_filter_shows_all_failed_or_done_rows(form_app, form_server, tmp_path):
    app = form_app
    add_account(app, "Main", API_URL, api_key="key-main")
    form_server.rules([
        {"path": "/api/1/upload", "file": "a.png", "times": 1, "status": 500, "body": failure("Busy", 500)},
        {"path": "/api/1/upload", "file": "c.png", "status": 400, "body": failure("Not an image")},
    ])
    app.drop(make_images(tmp_path / "f", ["a.png", "b.png", "c.png", "d.png"]))
    wait_rows_settled(app, 4)
    choose_filter(app, "err")
    assert shown_names(app) == ["a.png", "c.png"]
    assert [r["index"] for r in rows(app)] == ["1", "3"], "rows keep their numbers"
    # A failed row retried from the failed view leaves it once it has been uploaded.
    app.find("#resultBody tr:nth-child(1) [data-retry]").click()
    app.wait_for("return document.querySelectorAll('#resultBody tr:not(.row-spacer)').length === 1;", timeout=20)
    assert shown_names(app) == ["c.png"]
    choose_filter(app, "ok")
    assert shown_names(app) == ["a.png", "b.png", "d.png"]
    # Removing a row in a filtered view removes that row, and only it.
    app.find("#resultBody tr:nth-child(2) [data-remove]").click()
    assert shown_names(app) == ["a.png", "d.png"]
    choose_filter(app, "all")
    assert shown_names(app) == ["a.png", "c.png", "d.png"]


def test_awaiting_the_answer_then_paused_after_stop(form_app, form_server, tmp_path):
    app = form_app
    add_account(app, "Main", API_URL, api_key="key-main")
    form_server.rules([{"path": "/api/1/upload", "action": "hold"}])
    app.drop(make_images(tmp_path / "h", ["h1.png", "h2.png"]))
    form_server.wait_held(2)
    # Every byte sent, no answer yet: the rows and the summary say the service is answering.
    app.wait_for("return Array.from(document.querySelectorAll('#resultBody tr'), (tr) => tr.cells[2].textContent)"
                 ".every((text) => text === 'Awaiting');")
    app.wait_for("return document.getElementById('transferText').textContent.endsWith(\" · waiting for the service's answer\");")

    app.find("#stopBtn").click()
    stop = app.wait_for("const b = document.getElementById('stopBtn');"
                        "return !b.disabled && b.textContent.startsWith('Resume') ? [b.textContent, b.className] : null;")
    assert stop == ["Resume (interrupted files start again)", "btn btn-primary"]
    assert [r["status"] for r in rows(app)] == ["Paused", "Paused"]
    assert app.execute("return [document.getElementById('transferText').textContent, document.getElementById('transferText').classList.contains('hidden')];") == [
        "Paused", False]

    form_server.rules([])
    form_server.release(2)
    app.find("#stopBtn").click()
    assert [r["status"] for r in wait_rows_settled(app, 2)] == ["Success", "Success"]
    assert app.execute("return [stopBtn.textContent, stopBtn.className, document.getElementById('transferText').textContent];") == [
        "Stop", "btn btn-secondary", ""]
