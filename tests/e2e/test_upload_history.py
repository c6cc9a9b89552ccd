"""Upload history in the real program: the rows of a window closed in the middle of a batch brought
back at the next start, and those of a page lost to a crash in the window that loads it again; an
image the account has already uploaded is not sent again; the history view's search, filters,
selection, copy (the clipboard read back) and export (the files read back), deleting and clearing;
the setting that stops recording."""

import datetime
import json
import os
import pathlib
import signal
import subprocess
import time

import openpyxl
import pytest

from upload_service import (  # noqa: F401 (fixtures)
    API_URL, add_account, choose_account, clipboard_text, failure, make_images, png_bytes,
    proxy_env, rows, save_dialog, service_app, upload_server, upload_server_process,
    wait_rows_settled, wait_toast)

PROBE = pathlib.Path(__file__).resolve().parent / "atspi_probe.py"

# The loopback service's addresses for a file: its image under CDN, its viewer page under VIEWER.
CDN = "https://tolvacdn.example/images/"
VIEWER = "http://tolva.example/i/"


def statuses(app):
    return app.execute("return tasks.map((t) => [t.fileName, t.status, t.url, t.error]);")


def test_rows_of_a_window_closed_mid_batch_come_back(launch, upload_server, tmp_path):
    app = launch(env=proxy_env(upload_server))
    add_account(app, "Mine")
    upload_server.rules([
        {"path": "/api/1/upload", "file": "b2.png", "status": 400, "body": failure("Rejected")},
        {"path": "/api/1/upload", "file": "b3.png", "action": "hold"},
        {"path": "/api/1/upload", "file": "b4.png", "action": "hold"},
    ])
    app.drop(make_images(tmp_path / "in", ["b1.png", "b2.png", "b3.png", "b4.png"]))
    upload_server.wait_held(2)
    app.wait_for("return tasks.filter((t) => t.status === 'ok' || t.status === 'err').length === 2;")
    # The window goes while two uploads wait for the service.
    app.close()

    again = launch(env=proxy_env(upload_server), home=app.home)
    again.wait_for("return !document.getElementById('restoreBar').classList.contains('hidden');")
    assert again.execute("return tasks.length;") == 0
    again.find("#restoreAcceptBtn").click()
    again.wait_for("return tasks.length === 4;")
    assert statuses(again) == [
        ["b1.png", "ok", CDN + "b1.png", ""],
        ["b2.png", "err", "", "Rejected"],
        ["b3.png", "wait", "", ""],
        ["b4.png", "wait", "", ""],
    ]
    assert again.execute("return document.getElementById('restoreBar').classList.contains('hidden');")
    # The waiting rows are rows like any other: Resume uploads them.
    upload_server.reset()
    assert again.find("#stopBtn").text == "Resume (interrupted files start again)"
    again.find("#stopBtn").click()
    wait_rows_settled(again, 4)
    assert [s[1] for s in statuses(again)] == ["ok", "err", "ok", "ok"]
    # The offer was answered: the previous window's rows are gone.
    assert again.invoke("session_previous") == (True, None)


def read_page(app, *press):
    """The page as a screen reader finds it (atspi_probe.py), after pressing the named button."""
    probe = subprocess.run(["/usr/bin/python3", str(PROBE), *press,
                            *map(str, app.program_and_children())],
                           capture_output=True, text=True, timeout=90, env=app.env)
    assert probe.returncode == 0, probe.stderr
    return json.loads(probe.stdout)


def test_a_page_lost_to_a_crash_comes_back_with_its_rows(launch, upload_server, tmp_path):
    # WebKitWebDriver ends its session when the page's process dies, so what comes back is read
    # and pressed through the accessibility bridge, as a screen reader's user would.
    app = launch(env={**proxy_env(upload_server), "NO_AT_BRIDGE": None})
    add_account(app, "Mine")
    upload_server.rules([
        {"path": "/api/1/upload", "file": "c2.png", "status": 400, "body": failure("Rejected")},
        {"path": "/api/1/upload", "file": "c3.png", "action": "hold"},
    ])
    app.drop(make_images(tmp_path / "in", ["c1.png", "c2.png", "c3.png"]))
    upload_server.wait_held(1)
    app.wait_for("return tasks.filter((t) => t.status === 'ok' || t.status === 'err').length === 2;")
    lost = app.web_process_pid()
    os.kill(lost, signal.SIGKILL)
    app.session = None  # the driver has ended it

    # The same window loads the page again, in a new web process, and offers the lost rows.
    deadline = time.monotonic() + 30
    while True:
        try:
            if app.web_process_pid() != lost:
                break
        except AssertionError:
            pass  # between the two processes
        assert time.monotonic() < deadline, "no web process took the lost one's place"
        time.sleep(0.1)
    deadline = time.monotonic() + 30
    while "Restore" not in (read_page(app) or {}).get("buttons", []):
        assert time.monotonic() < deadline, "the page loaded again did not offer the lost rows"
    seen = read_page(app, "--press", "Restore")
    deadline = time.monotonic() + 30
    while len(seen["tables"][0]["cells"]) < 4:
        assert time.monotonic() < deadline, seen["tables"]
        seen = read_page(app)
    assert [row[1:3] for row in seen["tables"][0]["cells"][1:]] == [
        ["c1.png", "Success"], ["c2.png", "Failed"], ["c3.png", "Queued"]], seen["tables"]
    assert "Restore" not in seen["buttons"]


def set_format(app, fmt):
    app.execute("formatSelect.value = arguments[0]; formatSelect.dispatchEvent(new Event('change'));", fmt)


def view_rows(app):
    """[name, account, status, result] of the history view's built rows, in order."""
    return app.execute(
        "return Array.from(document.querySelectorAll('#historyBody tr[data-index]'), (tr) =>"
        " [tr.cells[1].textContent, tr.cells[3].textContent, tr.cells[4].textContent, tr.cells[5].textContent]);")


def wait_view(app, names):
    try:
        wait_names(app, names)
    except TimeoutError:
        raise AssertionError(app.execute(
            "return {error: historyView.error, done: historyView.done, records: historyView.records.length,"
            " shown: Array.from(document.querySelectorAll('#historyBody tr'), (tr) => tr.textContent)};"))


def wait_names(app, names):
    app.wait_for("return historyView.loading === null && historyView.done && "
                 "JSON.stringify(Array.from(document.querySelectorAll('#historyBody tr[data-index]'),"
                 " (tr) => tr.cells[1].textContent)) === arguments[0];",
                 json.dumps(names, separators=(",", ":")))


def set_field(app, element_id, value, event="change"):
    app.execute("const e = document.getElementById(arguments[0]); e.value = arguments[1];"
                "e.dispatchEvent(new Event(arguments[2]));", element_id, value, event)


def click_row(app, index, shift=False):
    app.execute("document.querySelector('#historyBody tr[data-index=\"' + arguments[0] + '\"] td:nth-child(2)')"
                ".dispatchEvent(new MouseEvent('click', {bubbles: true, shiftKey: arguments[1]}));", index, shift)


def test_reuse_only_of_a_link_made_the_same_way(service_app, upload_server, tmp_path):
    """The window gives an earlier link again only when the upload would be made the same way:
    the "Keep location data" setting, the options line's expiry and the account all count."""
    app = service_app
    red = png_bytes(rgb=(200, 0, 0))
    mine = add_account(app, "Mine")
    set_format(app, "direct")
    app.drop(make_images(tmp_path / "first", ["a.png"], red))
    wait_rows_settled(app, 1)
    count = 1

    def drop_copy(name, reused_from=None):
        """Drops the same image as NAME.png; it is sent, or the link of REUSED_FROM.png comes."""
        nonlocal count
        before = len(upload_server.uploads())
        app.drop(make_images(tmp_path / name, [name + ".png"], red))
        count += 1
        got = wait_rows_settled(app, count)[-1]
        assert got["status"].startswith("Success"), got
        assert len(upload_server.uploads()) == before + (0 if reused_from else 1), name
        assert got["link"] == CDN + (reused_from or name) + ".png", got

    app.find("#keepLocationToggle").click()  # location kept: not the link made without it
    drop_copy("kept")
    app.find("#keepLocationToggle").click()
    app.execute("batchExpirySelect.value = 'PT1H'; batchExpirySelect.dispatchEvent(new Event('change'));")
    drop_copy("expiring")
    drop_copy("expiring-again", reused_from="expiring")  # the same expiry, within the hour: that link
    app.execute("batchExpirySelect.value = ''; batchExpirySelect.dispatchEvent(new Event('change'));")
    add_account(app, "Twin")  # the same address and key, another account
    drop_copy("twin")
    choose_account(app, mine)
    drop_copy("same", reused_from="a")


def test_reuse_and_the_history_view(service_app, upload_server, tmp_path):
    app = service_app
    red, blue = png_bytes(rgb=(200, 0, 0)), png_bytes(rgb=(0, 0, 200))
    mine = add_account(app, "Mine")
    # Results as direct addresses, the service's answer for a file: CDN + its name.
    set_format(app, "direct")
    app.drop(make_images(tmp_path / "one", ["a.png"], red))
    wait_rows_settled(app, 1)
    assert len(upload_server.uploads()) == 1

    # The same content under another name: reused, nothing sent, marked.
    app.drop(make_images(tmp_path / "two", ["copy.png"], red))
    got = wait_rows_settled(app, 2)
    assert len(upload_server.uploads()) == 1
    assert got[1]["status"].startswith("Success") and got[1]["link"] == CDN + "a.png"
    mark = app.find("#resultBody tr:nth-child(2) .reused-mark")
    assert mark.attribute("aria-label") == "Already uploaded"
    # The same name with other content: uploaded.
    app.drop(make_images(tmp_path / "three", ["a.png"], blue))
    wait_rows_settled(app, 3)
    assert len(upload_server.uploads()) == 2
    # Another account: uploaded, though the content is known.
    other = add_account(app, "Other", api_key="key-2")
    app.drop(make_images(tmp_path / "four", ["c.png"], red))
    wait_rows_settled(app, 4)
    assert len(upload_server.uploads()) == 3
    upload_server.rules([{"path": "/api/1/upload", "status": 400, "body": failure("Rejected")}])
    app.drop(make_images(tmp_path / "five", ["bad.png"], png_bytes(rgb=(1, 2, 3))))
    wait_rows_settled(app, 5)
    upload_server.reset()

    # The view: newest first, the reuse not recorded again.
    app.find("#historyBtn").click()
    wait_view(app, ["bad.png", "c.png", "a.png", "a.png"])
    assert [r[1:3] for r in view_rows(app)] == [
        ["Other", "Failed"], ["Other", "Success"], ["Mine", "Success"], ["Mine", "Success"]]
    assert view_rows(app)[0][3] == "Rejected" and view_rows(app)[1][3] == CDN + "c.png"
    assert app.execute("return Array.from(historyAccount.options, (o) => o.textContent).slice(1).sort();") == [
        "Mine", "Other"]

    # Search (waits for typing to pause), account, result and date filters, each then undone.
    app.find("#historySearch").send_keys("c.p")
    wait_view(app, ["c.png"])
    set_field(app, "historySearch", "", "input")
    wait_view(app, ["bad.png", "c.png", "a.png", "a.png"])
    for element_id, value, want in (
        ("historyAccount", mine, ["a.png", "a.png"]),
        ("historyAccount", other, ["bad.png", "c.png"]),
        ("historyAccount", "", None),
        ("historySuccess", "err", ["bad.png"]),
        ("historySuccess", "ok", ["c.png", "a.png", "a.png"]),
        ("historySuccess", "", None),
        ("historyFrom", (datetime.date.today() + datetime.timedelta(days=1)).isoformat(), []),
        ("historyFrom", datetime.date.today().isoformat(), None),
        ("historyTo", (datetime.date.today() - datetime.timedelta(days=1)).isoformat(), []),
        ("historyTo", datetime.date.today().isoformat(), None),
    ):
        set_field(app, element_id, value)
        wait_view(app, want if want is not None else ["bad.png", "c.png", "a.png", "a.png"])
    set_field(app, "historyTo", (datetime.date.today() - datetime.timedelta(days=1)).isoformat())
    app.wait_for("return historyBody.textContent === 'No uploads found';")
    set_field(app, "historyTo", "")
    wait_view(app, ["bad.png", "c.png", "a.png", "a.png"])

    # Select all, then copy: the successes, newest first, in the chosen format.
    assert app.execute("return historyCopyVerticalBtn.disabled;")
    app.find("#historySelectAll").click()
    app.find("#historyCopyVerticalBtn").click()
    wait_toast(app, "Copied 3 lines")
    assert clipboard_text(app) == "\n".join([CDN + "c.png", CDN + "a.png", CDN + "a.png"])
    app.find("#historySelectAll").click()
    click_row(app, 1)
    click_row(app, 3, shift=True)
    set_format(app, "bbcode")
    app.find("#historyCopyHorizontalBtn").click()
    wait_toast(app, "Copied 3 tab-separated items")
    bb = [f"[url={VIEWER}{n[:-4]}][img]{CDN}{n}[/img][/url]" for n in ("c.png", "a.png", "a.png")]
    assert clipboard_text(app) == "\t".join(bb)
    # The custom delimiter's dialog opens over the view and copies its rows.
    click_row(app, 2)
    app.find("#historyCopyCustomBtn").click()
    app.wait_for("return !customDelimModal.classList.contains('hidden');")
    set_field(app, "customDelimInput", " | ")
    app.find("#confirmCustomDelimBtn").click()
    wait_toast(app, "Copied 2 items (delimiter:  | )")
    assert clipboard_text(app) == " | ".join([bb[0], bb[2]])

    # Exports read back.
    set_format(app, "direct")
    app.find("#historySelectAll").click()
    out = tmp_path / "out"
    out.mkdir()
    app.find("#historyExportTxtBtn").click()
    save_dialog(path=out / "h.txt")
    wait_toast(app, "TXT file exported")
    assert (out / "h.txt").read_text() == "\n".join([CDN + "c.png", CDN + "a.png", CDN + "a.png"])
    app.find("#historyExportVerticalXlsxBtn").click()
    save_dialog(path=out / "v.xlsx")
    wait_toast(app, "Excel (.xlsx) exported")
    assert list(openpyxl.load_workbook(out / "v.xlsx").active.iter_rows(values_only=True)) == [
        ("Original Filename", "Filename (No Ext)", "Link / Embed Code"),
        ("c.png", "c", CDN + "c.png"), ("a.png", "a", CDN + "a.png"), ("a.png", "a", CDN + "a.png")]
    app.find("#historyExportHorizontalXlsxBtn").click()
    set_field(app, "perRowInput", "2")
    app.find("#confirmHorizontalBtn").click()
    save_dialog(path=out / "h.xlsx")
    wait_toast(app, "Excel (.xlsx) exported")
    cells = [c for row in openpyxl.load_workbook(out / "h.xlsx").active.iter_rows(values_only=True) for c in row]
    assert cells.count(CDN + "a.png") == 2 and cells.count(CDN + "c.png") == 1

    # Delete the chosen: the failure goes.
    app.find("#historySelectAll").click()
    click_row(app, 0)
    app.find("#historyDeleteBtn").click()
    wait_view(app, ["c.png", "a.png", "a.png"])

    # History off: nothing more is recorded, and the view offers to clear what is there.
    assert app.execute("return historyOffNote.classList.contains('hidden');")
    app.find("#keepHistoryToggle").click()
    assert app.execute("return localStorage.getItem('tolva_keep_history_v1');") == "false"
    assert not app.execute("return historyOffNote.classList.contains('hidden');")
    app.find("#closeHistoryModalBtn").click()
    choose_account(app, mine)
    app.drop(make_images(tmp_path / "six", ["unrecorded.png"], png_bytes(rgb=(9, 9, 9))))
    wait_rows_settled(app, 6)
    app.find("#historyBtn").click()
    wait_view(app, ["c.png", "a.png", "a.png"])

    # Clear all, after the question; Cancel keeps everything.
    app.find("#historyOffClearBtn").click()
    app.find("#cancelHistoryClearBtn").click()
    assert app.execute("return historyClearModal.classList.contains('hidden');")
    wait_view(app, ["c.png", "a.png", "a.png"])
    app.find("#historyClearBtn").click()
    assert app.find("#historyClearDesc").text.startswith("Delete every record")
    app.find("#confirmHistoryClearBtn").click()
    app.wait_for("return historyBody.textContent === 'No uploads found';")
    ok, listed = app.invoke("history_list", {})
    assert ok and listed["records"] == []


def kill_program(app):
    """SIGKILL to the program itself (its web processes go with it); the driver's session ends."""
    for pid in app.program_pids():
        os.kill(pid, signal.SIGKILL)
    app.session = None


def restore_bar_shown(app):
    return not app.execute("return document.getElementById('restoreBar').classList.contains('hidden');")


def test_a_window_killed_with_address_rows_comes_back_whole(launch, upload_server, tmp_path):
    app = launch(env=proxy_env(upload_server))
    add_account(app, "Mine")
    app.drop(make_images(tmp_path / "in", ["f1.png"]))
    wait_rows_settled(app, 1)
    near, far = "https://img.example/pics/near.png", "https://img.example/pics/far.png"
    app.execute("enqueueAddresses(arguments[0]);", [near])
    app.wait_for("return tasks.filter((t) => t.status === 'ok').length === 2;")
    # The last one is under way, held by the service, when the window dies.
    upload_server.rules([{"path": "/api/1/upload", "action": "hold"}])
    app.execute("enqueueAddresses(arguments[0]);", [far])
    try:
        upload_server.wait_held(1)
    except TimeoutError:
        raise AssertionError(statuses(app))
    kill_program(app)

    again = launch(env=proxy_env(upload_server), home=app.home)
    again.wait_for("return !document.getElementById('restoreBar').classList.contains('hidden');")
    again.find("#restoreAcceptBtn").click()
    again.wait_for("return tasks.length === 3;")
    assert again.execute("return tasks.map((t) => [t.fileName, t.status, t.sourceUrl]);") == [
        ["f1.png", "ok", ""], ["near.png", "ok", near], ["far.png", "wait", far]]
    # The address rows came back as address rows, with their own records; Resume sends the one
    # that had not finished by its address.
    assert again.execute("return tasks[1].url;") == CDN + "near.png"
    upload_server.reset()
    again.find("#stopBtn").click()
    wait_rows_settled(again, 3)
    assert [s[1] for s in statuses(again)] == ["ok", "ok", "ok"]
    assert far in [u["source"] for u in upload_server.uploads()]


def test_two_windows_at_once_keep_their_own_rows(launch, upload_server, tmp_path):
    env = proxy_env(upload_server)
    first = launch(env=env)
    add_account(first, "Mine")
    first.drop(make_images(tmp_path / "one", ["w1.png"]))
    wait_rows_settled(first, 1)

    # A second window while the first runs: the first one's rows are not offered to it.
    second = launch(env=env, home=first.home)
    assert second.invoke("session_previous") == (True, None)
    assert not restore_bar_shown(second)
    add_account(second, "Second")  # its own: the first window's may not have reached its storage
    second.drop(make_images(tmp_path / "two", ["w2.png"]))
    wait_rows_settled(second, 1)

    # The first window closes: a third is offered its rows, and only those; the second's stay.
    first.close()
    third = launch(env=env, home=first.home)
    third.wait_for("return !document.getElementById('restoreBar').classList.contains('hidden');")
    assert third.execute("return previousRows.map((r) => r.filePath);") == [str(tmp_path / "one" / "w1.png")]
    third.find("#restoreDismissBtn").click()
    # Dismissed in the third window, the first window's rows are gone; the second's are still
    # there for after the second window: killed, it is offered to the next.
    kill_program(second)
    third.close()
    fourth = launch(env=env, home=first.home)
    fourth.wait_for("return !document.getElementById('restoreBar').classList.contains('hidden');")
    fourth.find("#restoreAcceptBtn").click()
    fourth.wait_for("return tasks.length === 1;")
    assert statuses(fourth) == [["w2.png", "ok", CDN + "w2.png", ""]]


def test_the_banner_says_the_moment_records_stop_going_in(launch, upload_server, tmp_path):
    # The history on a small tmpfs of its own (through a link from where the program keeps it),
    # filled while the window runs.
    first = launch(env=proxy_env(upload_server))
    first.close()
    disk = tmp_path / "disk"
    disk.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tolva-test", str(disk)],
                      capture_output=True).returncode != 0:
        pytest.skip("mounting a tmpfs is not permitted here")
    try:
        kept = first.home.data_home / "com.tolva.uploader" / "history.sqlite3"
        for suffix in ("", "-wal", "-shm"):
            pathlib.Path(str(kept) + suffix).unlink(missing_ok=True)
        kept.symlink_to(disk / "history.sqlite3")
        app = launch(env=proxy_env(upload_server), home=first.home)
        add_account(app, "Mine")
        app.drop(make_images(tmp_path / "one", ["before.png"]))
        wait_rows_settled(app, 1)
        assert app.execute("return document.getElementById('historyNotice').classList.contains('hidden');")

        with open(disk / "fill", "wb") as fill:
            try:
                while True:
                    fill.write(b"f" * 65536)
                    fill.flush()
            except OSError:
                pass
        app.drop(make_images(tmp_path / "two", ["during.png"], png_bytes(rgb=(1, 1, 1))))
        wait_rows_settled(app, 2)
        app.wait_for("return !document.getElementById('historyNotice').classList.contains('hidden');")
        said = app.find("#historyNoticeText").text
        assert said.startswith("Uploads are not being recorded in the upload history: cannot write "), said
        assert "database or disk is full" in said
        ok, status = app.invoke("history_status")
        assert ok and status["enabled"] and not status["recording"] and status["waiting"] >= 1, status

        # Room again: the record that waited goes in, and the banner goes.
        (disk / "fill").unlink()
        app.wait_for("return document.getElementById('historyNotice').classList.contains('hidden');")
        ok, listed = app.invoke("history_list", {})
        assert ok and [r["fileName"] for r in listed["records"]] == ["during.png", "before.png"]
        app.close()
    finally:
        subprocess.run(["umount", "-l", str(disk)])
