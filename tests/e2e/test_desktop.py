"""The program among the desktop's other programs: paths on its command line, one instance per
session whose later launches hand their paths to its window, the terminal's --help and --version,
a close that asks while uploads run, the notification at a long run's end, and the desktop's
dark theme."""

import json
import os
import pathlib
import queue
import subprocess
import sys
import threading
import time

import pytest

from conftest import program_path
from x11_window import request_close
from upload_service import (  # noqa: F401 (fixtures)
    add_account, failure, make_images, proxy_env, rows, upload_server, upload_server_process, visible_windows)


def row_names(app):
    return [row["name"] for row in rows(app)]


def wait_names(app, names, timeout=20):
    app.wait_for("return document.getElementById('resultBody').rows.length >= arguments[0];",
                 len(names), timeout=timeout)
    return row_names(app)


@pytest.mark.parametrize("words, stream, expected, status", [
    (["--help"], "stdout", "Usage: tolva-uploader [--] [PATH...]", 0),
    (["a.png", "-h"], "stdout", "Usage: tolva-uploader [--] [PATH...]", 0),
    (["--version"], "stdout", "tolva-uploader 0.1.3\n", 0),
    (["--frobnicate", "a.png"], "stderr", "tolva-uploader: unknown option `--frobnicate`", 2),
])
def test_the_terminal_is_answered_without_a_window(tmp_path, words, stream, expected, status):
    # No display at all: a program that tried to open its window would fail instead.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    before = visible_windows("Tolva Uploader")
    done = subprocess.run([str(program_path()), *words], env=env, cwd=tmp_path,
                          capture_output=True, text=True, timeout=20)
    assert done.returncode == status, done
    assert expected in getattr(done, stream)
    assert visible_windows("Tolva Uploader") == before


def test_paths_on_the_command_line_are_queued_in_the_order_given(launch, upload_server, tmp_path):
    pictures = tmp_path / "pictures"
    z, a = make_images(pictures, ["z.png", "a.png"])
    make_images(pictures / "trip", ["x10.png", "x9.png", "notes.txt"])
    # Relative to the folder the program starts in, as a file manager or a shell gives them.
    app = launch(env=proxy_env(upload_server),
                 args=[z, pictures / "trip", a, pictures / "missing.png"])
    assert wait_names(app, ["z.png", "x9.png", "x10.png", "a.png"]) == [
        "z.png", "x9.png", "x10.png", "a.png"]


def test_a_second_launch_hands_its_paths_to_the_window_and_ends(launch, upload_server, tmp_path):
    app = launch(env=proxy_env(upload_server))
    add_account(app, "Mine")
    windows = visible_windows("Tolva Uploader$")
    assert len(windows) == 1
    first, = make_images(tmp_path / "one", ["first.png"])
    (tmp_path / "two").mkdir()
    make_images(tmp_path / "two", ["b.png", "a.png"])

    started = time.monotonic()
    # A relative path: taken against the folder the second launch was started in.
    second = subprocess.run([str(program_path()), str(first), "two"], env=app.env, cwd=tmp_path,
                            capture_output=True, text=True, timeout=30)
    assert second.returncode == 0, second
    assert time.monotonic() - started < 10
    assert wait_names(app, ["first.png", "a.png", "b.png"]) == ["first.png", "a.png", "b.png"]
    app.wait_for("return !document.querySelector('#resultBody .badge-wait, #resultBody .badge-ing');",
                 timeout=30)
    assert [row["badge"] for row in rows(app)] == ["badge badge-ok"] * 3
    # No second window, and no process of the second launch stayed behind.
    assert visible_windows("Tolva Uploader$") == windows
    assert len(app.program_pids()) == 1
    leftovers = subprocess.run(["pgrep", "-f", "-x", f"{program_path()} {first} two"],
                               capture_output=True, text=True)
    assert leftovers.stdout == ""

    # A launch without paths only brings the window to the front.
    again = subprocess.run([str(program_path())], env=app.env, capture_output=True, text=True,
                           timeout=30)
    assert again.returncode == 0, again
    assert visible_windows("Tolva Uploader$") == windows
    assert len(rows(app)) == 3


# ---------------------------------------------------------------- a guarded close

def program_gone(app, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not app.program_pids():
            return True
        time.sleep(0.05)
    return False


def guard_shown(app):
    return app.execute("return !document.getElementById('closeGuardModal').classList.contains('hidden');")


def test_closing_while_nothing_uploads_closes_at_once(launch):
    app = launch()
    window, = visible_windows("Tolva Uploader$")
    request_close(window)
    assert program_gone(app)


def test_a_close_during_uploads_asks_and_each_answer_does_what_it_says(launch, upload_server,
                                                                       tmp_path):
    app = launch(env=proxy_env(upload_server))
    add_account(app, "Mine")
    app.execute("applyLanguage('de');")
    window, = visible_windows("Tolva Uploader$")
    upload_server.rules([{"path": "/api/1/upload", "action": "hold"}])
    make_images(tmp_path / "first", ["a1.png", "a2.png"])
    app.drop([tmp_path / "first"])
    upload_server.wait_held(2)

    # The window manager's close request: the program stays and asks, in the page's language.
    request_close(window)
    app.wait_for("return !document.getElementById('closeGuardModal').classList.contains('hidden');")
    assert app.find("#closeGuardTitle").text == "Uploads laufen noch"
    assert app.execute("return document.activeElement.id;") == "closeGuardKeepBtn"
    time.sleep(0.5)
    assert app.program_pids() and visible_windows("Tolva Uploader$") == [window]

    # Keep uploading: the dialog goes, and the uploads go on to their end.
    app.find("#closeGuardKeepBtn").click()
    assert not guard_shown(app)
    upload_server.release(2)
    app.wait_for("return Array.from(document.querySelectorAll('#resultBody .badge'))"
                 ".every((b) => b.classList.contains('badge-ok'));", timeout=20)
    # Idle again: closing would close; the guard is off.

    # A second batch, of which two finish and the rest are under way or waiting.
    names = [f"b{i:02d}.png" for i in range(14)]
    make_images(tmp_path / "second", names)
    app.drop([tmp_path / "second"])
    upload_server.wait_held(10)
    upload_server.release(2)
    app.wait_for("return document.querySelectorAll('#resultBody .badge-ok').length === 4;")
    upload_server.wait_held(10)
    finished = sorted(r["name"] for r in rows(app) if r["badge"] == "badge badge-ok")

    # Ctrl+Q asks the same; Stop and Quit ends the program once the uploads have stopped.
    subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers",
                    "ctrl+q"], check=True, timeout=10, env=app.env)
    app.wait_for("return !document.getElementById('closeGuardModal').classList.contains('hidden');")
    app.find("#closeGuardQuitBtn").click()
    assert program_gone(app)
    app.close()

    # Nothing half-recorded: the four finished uploads have records, the stopped ones none; the
    # next start offers every row back, the stopped ones waiting.
    again = launch(env=proxy_env(upload_server), home=app.home)
    ok, page = again.invoke("history_list", {})
    assert ok, page
    assert sorted(r["fileName"] for r in page["records"]) == finished
    assert all(r["success"] for r in page["records"])
    again.wait_for("return !document.getElementById('restoreBar').classList.contains('hidden');")
    upload_server.rules([{"path": "/api/1/upload", "action": "hold"}])
    again.find("#restoreAcceptBtn").click()
    restored = again.wait_for(
        "const r = document.getElementById('resultBody').rows;"
        "return r.length === 16 ? Array.from(r).map((tr) => [tr.cells[1].textContent,"
        " tr.cells[2].firstElementChild.className]) : null;")
    assert [name for name, _ in restored] == ["a1.png", "a2.png"] + names
    assert {name: badge for name, badge in restored} == {
        name: "badge badge-ok" if name in finished else "badge badge-wait" for name, _ in restored}


# ---------------------------------------------------------------- the notification

HERE = pathlib.Path(__file__).resolve().parent


class Notifications:
    """notification_service.py, running: what it was sent, and clicks on what it shows."""

    def __init__(self, env):
        self.process = subprocess.Popen([sys.executable, str(HERE / "notification_service.py")],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        env=env)
        assert self.process.stdout.readline().strip() == "ready"
        self.sent = []
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self._lines.put(json.loads(line))

    def collect(self, wait):
        """Everything sent until `wait` seconds pass without a new one."""
        while True:
            try:
                self.sent.append(self._lines.get(timeout=wait))
            except queue.Empty:
                return self.sent

    def click(self, notification):
        self.process.stdin.write(f"invoke {notification['id']} default\n")
        self.process.stdin.flush()

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


@pytest.fixture
def notifications():
    service = Notifications(dict(os.environ))
    yield service
    service.close()


def focused_window(env):
    """The X window with the keyboard focus, as the toplevel that holds it."""
    return subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True,
                          env=env, timeout=10).stdout.strip()


def test_a_long_runs_end_is_told_only_while_the_window_is_not_active(launch, upload_server,
                                                                     notifications, tmp_path):
    app = launch(env=proxy_env(upload_server))
    add_account(app, "Mine")
    app.execute("applyLanguage('fr');")
    window, = visible_windows("Tolva Uploader$")
    other = subprocess.Popen([sys.executable, str(HERE / "drag_source.py"), "500", "500"],
                             stdout=subprocess.PIPE, text=True, env=app.env)
    try:
        assert other.stdout.readline().strip() == "ready"
        other_window, = visible_windows("^Drag source$")

        def run(folder, names, seconds, fail=()):
            make_images(tmp_path / folder, names)
            held = {"action": "hold"} if seconds else {}
            upload_server.rules(
                [{"path": "/api/1/upload", "file": name, "status": 400, "body": failure("No"),
                  **held} for name in fail] + ([{"path": "/api/1/upload", **held}]))
            started = time.monotonic()
            app.drop([tmp_path / folder])
            if seconds:
                upload_server.wait_held(len(names))
                time.sleep(max(0, seconds - (time.monotonic() - started)))
                upload_server.release(len(names))
            wait_names(app, names)
            app.wait_for("return !document.querySelector('#resultBody .badge-wait, "
                         "#resultBody .badge-ing');", timeout=20)

        # Another window is the active one: a short run says nothing, a long one says once how
        # it went, in the page's language.
        subprocess.run(["xdotool", "windowfocus", "--sync", other_window], check=True,
                       env=app.env, timeout=10)
        app.wait_for("return !document.hasFocus();")
        run("short", ["s1.png"], 0)
        assert notifications.collect(1.5) == []
        run("long", ["l1.png", "l2.png", "l3.png"], 11, fail=["l2.png"])
        sent = notifications.collect(2)
        assert [(n["summary"], n["body"]) for n in sent] == [("Envois terminés",
                                                              "2 réussis, 1 échoués")]
        # Activating it brings the window to the front.
        assert focused_window(app.env) != window
        notifications.click(sent[0])
        app.wait_for("return document.hasFocus();")
        assert focused_window(app.env) == window

        # The window is the active one: a long run ends without a word.
        run("watched", ["w1.png", "w2.png"], 11)
        assert notifications.collect(2) == sent
    finally:
        other.terminate()
        other.wait(timeout=10)
