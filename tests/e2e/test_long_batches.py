"""Long batches in the real program: each file's progress while it goes out (through a server
that reads slowly), the summary's bytes and time left, the wait before an automatic retry, Stop
and Resume of a running batch (kept as screenshots in English and Arabic, artifacts/long-batch-*),
and removing rows in each state."""

import json
import os
import subprocess
import time

from upload_service import (  # noqa: F401 (fixtures)
    API_URL, add_account, button_states, failure, make_images, rows, service_app, shot, stats_text,
    upload_server, upload_server_process, wait_rows_settled)

# Every 50 ms: each progress bar's value next to its share's text, the summary's second part.
WATCH = r"""
window.__seen = {bars: [], transfer: []};
window.__watch = setInterval(() => {
  for (const badge of document.querySelectorAll('#resultBody .badge-progress')) {
    __seen.bars.push([badge.querySelector('progress').value, badge.textContent]);
  }
  const transfer = document.getElementById('transferText');
  if (!transfer.classList.contains('hidden')) __seen.transfer.push(transfer.textContent);
}, 50);
"""


def open_requests(server):
    return server._admin("open")["open"]


def wait_closed(server, timeout=15):
    """Waits until the server handles no request any more."""
    deadline = time.monotonic() + timeout
    while open_requests(server):
        assert time.monotonic() < deadline, f"{open_requests(server)} requests still open"
        time.sleep(0.05)


def test_a_large_file_shows_its_progress(service_app, upload_server, tmp_path):
    app = service_app
    add_account(app, "Main")
    # 24 MiB read at about 3 MiB/s: several seconds of progress after the socket buffers.
    upload_server.rules([{"path": "/api/1/upload", "action": "trickle", "chunk": 65536,
                          "every": 0.02}])
    big = make_images(tmp_path, ["big.png"], os.urandom(24 << 20))[0]
    app.execute(WATCH)
    app.drop([big])
    got = wait_rows_settled(app, 1, timeout=60)
    seen = app.execute("clearInterval(__watch); return __seen;")
    assert got[0]["status"] == "Success"

    shares = [value for value, _ in seen["bars"]]
    assert len(set(shares)) >= 5, shares
    assert shares == sorted(shares) and 0 <= shares[0] and shares[-1] < 100
    # The text tells what the bar shows.
    assert all(text == f"{value}%" for value, text in seen["bars"]), seen["bars"][:5]
    # The summary tells the bytes of the one file, its total known from its first report.
    assert seen["transfer"] and all(t.startswith("Sent ") and t.count(" of 25.2 MB") == 1
                                    for t in seen["transfer"]), seen["transfer"][:5]
    assert any(" left" in t for t in seen["transfer"]), seen["transfer"]
    assert app.execute("return document.getElementById('transferText').classList"
                       ".contains('hidden');")
    assert upload_server.uploads()[0]["bodyLength"] > 24 << 20


def test_a_refused_upload_shows_the_wait_before_its_retry(service_app, upload_server, tmp_path):
    app = service_app
    add_account(app, "Main")
    upload_server.rules([{"path": "/api/1/upload", "status": 503, "times": 1,
                          "headers": {"Retry-After": "3"}, "body": "busy"}])
    app.drop(make_images(tmp_path, ["busy.png"]))
    detail = app.wait_for(
        "const d = document.querySelector('#resultBody .detail-retry');"
        "return d && [d.textContent, d.parentElement.title];")
    assert detail[0] in ("Retrying in 3 s (2/3)", "Retrying in 4 s (2/3)"), detail
    assert "503" in detail[1]
    # It counts down while it waits.
    app.wait_for("const d = document.querySelector('#resultBody .detail-retry');"
                 "return d && d.textContent === 'Retrying in 1 s (2/3)';", timeout=10)
    got = wait_rows_settled(app, 1)
    assert got[0]["status"] == "Success" and got[0]["detail"].startswith("http")
    assert len(upload_server.uploads()) == 2


def test_stop_and_resume_a_batch_of_30(service_app, upload_server, tmp_path):
    app = service_app
    add_account(app, "Main")
    # Each file read slowly (far more than the sockets' buffers hold, about 20 s each): the first
    # ten are all going out when Stop comes, even on a busy machine.
    upload_server.rules([{"path": "/api/1/upload", "action": "trickle", "chunk": 65536,
                          "every": 0.1}])
    names = [f"f{i:02d}.png" for i in range(30)]
    # Each file its own content, so that none is taken for an earlier upload of another.
    for name in names:
        make_images(tmp_path / "batch", [name], os.urandom(12 << 20))
    stop = app.find("#stopBtn")
    assert (stop.text, stop.property("disabled")) == ("Stop", True)

    app.drop([tmp_path / "batch"])
    app.wait_for("return document.querySelectorAll('#resultBody .badge-progress').length === 10;",
                 timeout=30)
    app.wait_for("return !document.getElementById('transferText').classList.contains('hidden');")
    assert (stop.text, stop.property("disabled")) == ("Stop", False)
    shot(app, "long-batch-en")
    # The summary's bytes are told in the new language at once, not at the next progress report.
    transfer = app.execute("applyLanguage('ar');"
                           "return document.getElementById('transferText').textContent;")
    assert transfer and "Sent" not in transfer, transfer
    app.wait_for("return document.querySelectorAll('#resultBody .badge-progress').length === 10;")
    shot(app, "long-batch-ar")
    app.execute("applyLanguage('en');")

    stop.click()
    # At once: every row paused, none failed, nothing more sent.
    got = rows(app)
    assert [r["status"] for r in got] == ["Paused"] * 30
    assert stats_text(app) == "Total 30 · Success 0 · Failed 0"
    # The connections close (once the server has read what the sockets held when they were cut).
    wait_closed(upload_server, timeout=40)
    sent = upload_server.uploads()
    assert len(sent) == 10 and not any(r["complete"] for r in sent)
    assert sorted(r["fileName"] for r in sent) == names[:10]
    app.wait_for("const b = document.getElementById('stopBtn');"
                 "return b.textContent === 'Resume (interrupted files start again)' && !b.disabled;")
    time.sleep(0.5)  # no upload starts of itself
    assert len(upload_server.uploads()) == 10
    assert [r["status"] for r in rows(app)] == ["Paused"] * 30
    assert not button_states(app)["retryFailedBtn"]

    # Resume uploads the waiting rows, to the account active at the press.
    upload_server.rules([])
    stop.click()
    got = wait_rows_settled(app, 30, timeout=60)
    assert [r["status"] for r in got] == ["Success"] * 30
    assert [r["index"] for r in got] == [str(i) for i in range(1, 31)]
    assert sorted(r["fileName"] for r in upload_server.uploads()[10:]) == names
    assert stats_text(app) == "Total 30 · Success 30 · Failed 0"
    app.wait_for("const b = document.getElementById('stopBtn');"
                 "return b.textContent === 'Stop' && b.disabled;")


REMOVE = ("document.querySelector(`#resultBody tr:nth-child(${arguments[0]}) [data-remove]`).click();"
          "const el = document.activeElement;"
          "return el.matches('[data-remove]') ? el.closest('tr').cells[0].textContent : null;")


def test_remove_rows_in_each_state(service_app, upload_server, tmp_path):
    app = service_app
    add_account(app, "Main")
    upload_server.rules([{"path": "/api/1/upload", "file": "02-refused.png", "status": 400,
                          "body": failure("Duplicated upload")},
                         {"path": "/api/1/upload", "file": "01-done.png"},
                         {"path": "/api/1/upload", "action": "hold"}])
    names = ["01-done.png", "02-refused.png"] + [f"{i:02}-held.png" for i in range(3, 15)]
    app.drop(make_images(tmp_path / "pics", names))
    upload_server.wait_held(10)
    app.wait_for("return document.querySelectorAll('#resultBody [data-remove]').length === 14;")
    # The held ones have sent every byte: they await the service's answer. The server holds a
    # request once it has the whole body, a moment before the last progress event reaches the
    # page, so the rows are read until they settle.
    want = ["Success", "Failed"] + ["Awaiting"] * 10 + ["Queued"] * 2
    deadline = time.monotonic() + 10
    while (states := [r["status"] for r in rows(app)]) != want and time.monotonic() < deadline:
        time.sleep(0.05)
    assert states == want

    # A running row (5): its upload is cancelled and its place goes to the first waiting file.
    assert app.execute(REMOVE, 5) == "6"
    upload_server.wait_held(11)
    assert sorted(u["fileName"] for u in upload_server.uploads())[-1] == "13-held.png"
    # A waiting row (14, now the 13th), a failed one and an uploaded one; focus stays in the table.
    assert app.execute(REMOVE, 13) == "13"
    assert app.execute(REMOVE, 2) == "3"
    assert app.execute(REMOVE, 1) == "3"
    got = rows(app)
    assert [r["index"] for r in got] == ["3", "4"] + [str(i) for i in range(6, 14)]
    assert [r["name"] for r in got] == [names[i - 1] for i in (3, 4, *range(6, 14))]
    assert stats_text(app) == "Total 10 · Success 0 · Failed 0"
    assert not button_states(app)["retryFailedBtn"] and not button_states(app)["copyVerticalBtn"]

    upload_server.release(20)
    got = wait_rows_settled(app, 10)
    assert [r["status"] for r in got] == ["Success"] * 10
    assert [r["index"] for r in got] == ["3", "4"] + [str(i) for i in range(6, 14)]
    assert "14-held.png" not in {u["fileName"] for u in upload_server.uploads()}
    # A row added later is numbered on from the highest number shown.
    upload_server.rules([])
    app.drop(make_images(tmp_path / "later", ["later.png"]))
    got = wait_rows_settled(app, 11)
    assert (got[-1]["index"], got[-1]["name"]) == ("15", "later.png")


def window_name(app, window):
    """The window's title as the window manager reads it: its _NET_WM_NAME (UTF-8)."""
    out = subprocess.run(["xprop", "-id", window, "-notype", "_NET_WM_NAME"], capture_output=True,
                         timeout=10, env={**app.env, "LC_ALL": "C.UTF-8"}, check=True).stdout
    value = out.decode("utf-8").split(" = ", 1)[1].strip()
    return json.loads(value)  # printed as a quoted string


def wait_window_name(app, window, want, timeout=10):
    deadline = time.monotonic() + timeout
    while (name := window_name(app, window)) != want:
        assert time.monotonic() < deadline, f"the window is titled {name!r}, not {want!r}"
        time.sleep(0.05)


def test_the_window_title_counts_the_batch_and_returns_to_the_name(service_app, upload_server,
                                                                 tmp_path):
    app = service_app
    window = app.native_window("Tolva Uploader$")
    add_account(app, "Main")
    upload_server.rules([{"path": "/api/1/upload", "file": "02-refused.png", "status": 400,
                          "body": failure("Duplicated upload")},
                         {"path": "/api/1/upload", "file": "01-done.png"},
                         {"path": "/api/1/upload", "action": "hold"}])
    names = ["01-done.png", "02-refused.png"] + [f"{i:02}-held.png" for i in range(3, 6)]
    app.drop(make_images(tmp_path / "pics", names))
    upload_server.wait_held(3)
    # A finished row counts whether it succeeded or failed; the held ones do not yet.
    wait_window_name(app, window, "2 of 5 – Tolva Uploader")
    assert app.execute("return document.title;") == "2 of 5 – Tolva Uploader"
    # In another language while the batch runs, at the next count.
    app.execute("applyLanguage('de');")
    upload_server.release(1)
    wait_window_name(app, window, "3 von 5 – Tolva Uploader")
    upload_server.release(2)
    wait_rows_settled(app, 5)
    wait_window_name(app, window, "Tolva Uploader")
    assert app.execute("return document.title;") == "Tolva Uploader"
