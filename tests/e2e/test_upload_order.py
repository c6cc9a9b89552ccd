"""Upload calls from the page take their turns at the ten-upload gate in the order the page made
them, and the window keeps answering while the serial commands work."""

import fcntl
import os
import signal
import stat
import threading
import time

import pytest

from upload_service import (  # noqa: F401 (fixtures)
    API_URL, make_images, service_app, upload_server, upload_server_process)

F_SETLEASE = 1024  # Linux's; Python's fcntl module does not name it

START_UPLOADS = (
    "const [paths, apiUrl] = arguments; window.__answers = [];"
    "for (const filePath of paths) tolvaHost.invoke('upload_image',"
    "  {filePath, apiUrl, apiKey: 'k', albumId: null, isGuest: false}).then("
    "  (a) => __answers.push(a.success ? a.fileName : 'failed: ' + a.error),"
    "  (e) => __answers.push('rejected: ' + e.message));")


def wait_uploads(server, count, timeout=15):
    deadline = time.monotonic() + timeout
    while len(server.uploads()) < count:
        assert time.monotonic() < deadline, f"{len(server.uploads())} uploads, wanted {count}"
        time.sleep(0.05)
    return server.uploads()


def test_fourteen_calls_in_one_script_are_admitted_in_call_order(service_app, upload_server,
                                                                  tmp_path):
    """The server holds every answer: the first ten at the server are files 0-9, and each answer
    let go brings in the next file in call order."""
    app = service_app
    names = [f"f{i:02d}.png" for i in range(14)]
    paths = make_images(tmp_path, names)
    upload_server.rules([{"action": "hold"}])

    app.execute(START_UPLOADS, [str(p) for p in paths], API_URL)
    upload_server.wait_held(10)
    time.sleep(0.2)  # room for a wrong eleventh
    first = upload_server.uploads()
    assert sorted(u["fileName"] for u in first) == names[:10]
    for k in range(10, 14):
        upload_server.release(1)
        assert wait_uploads(upload_server, k + 1)[k]["fileName"] == names[k]

    upload_server.release(14)
    app.wait_for("return __answers.length === 14;", timeout=30)
    assert sorted(app.execute("return __answers;")) == names


def test_the_window_answers_while_a_serial_command_works(service_app, tmp_path):
    """export_txt to a file that another program holds a lease on waits until that program lets
    go of it (the system asks it to, and bounds the wait itself). Meanwhile the window answers
    WebDriver and the page, and an expand_image_paths called after the export waits for it; once
    the lease is let go, both answer, the export first."""
    with open("/proc/sys/fs/lease-break-time") as setting:
        if int(setting.read()) < 40:
            pytest.skip("the system breaks leases itself before the test would let go")
    app = service_app
    target = tmp_path / "leased.txt"
    target.write_bytes(b"the file as it was")
    make_images(tmp_path / "pics", ["a.png", "b.png"])
    start = (
        "const [path, folder] = arguments; window.__order = [];"
        "tolvaHost.invoke('export_txt', {path, content: 'line 1\\nline 2'}).then("
        "  () => __order.push('export'), (e) => __order.push('export failed: ' + e.message));"
        "tolvaHost.invoke('expand_image_paths', {paths: [folder]}).then("
        "  (found) => __order.push('expand ' + found.length), (e) => __order.push(e.message));")

    # A read lease is broken by anyone opening the file for writing: the system tells the holder
    # with SIGIO (which would end this process unhandled) and holds that open until it lets go.
    asked = threading.Event()
    previous = signal.signal(signal.SIGIO, lambda *_: asked.set())
    holder = os.open(target, os.O_RDONLY)
    try:
        fcntl.fcntl(holder, F_SETLEASE, fcntl.F_RDLCK)

        # From another thread: were the window's thread stuck in the export, these requests would
        # not come back until the lease is let go below.
        answers = {}

        def ask():
            app.execute(start, str(target), str(tmp_path / "pics"))
            answers["rect"] = app.session.window_rect()
            answers["order"] = app.execute("return __order.slice();")

        asking = threading.Thread(target=ask)
        asking.start()
        asking.join(timeout=20)
        answered_before_release = not asking.is_alive()
        assert asked.wait(timeout=20), "the export never opened the file"
        fcntl.fcntl(holder, F_SETLEASE, fcntl.F_UNLCK)
        asking.join(timeout=30)
    finally:
        os.close(holder)
        signal.signal(signal.SIGIO, previous)
    assert answered_before_release, "the window did not answer while the export waited"
    assert answers["rect"]["width"] > 0
    assert answers["order"] == []  # neither call had answered while the lease was held
    app.wait_for("return __order.length === 2;")
    assert app.execute("return __order;") == ["export", "expand 2"]
    assert target.read_bytes() == b"line 1\nline 2"


def test_export_to_a_named_pipe_is_refused_at_once(app, tmp_path):
    """Nobody reads the pipe: the export answers with its refusal instead of waiting for a
    reader, and the serial command called after it answers too."""
    pipe = tmp_path / "pipe.txt"
    os.mkfifo(pipe)
    images = make_images(tmp_path / "pics", ["a.png"])
    assert app.invoke("export_txt", {"path": str(pipe), "content": "x"}) == (
        False, "Failed to save TXT: Not a regular file")
    assert app.invoke("expand_image_paths", {"paths": [str(tmp_path / "pics")]}) == (
        True, [str(images[0])])
    assert stat.S_ISFIFO(os.lstat(pipe).st_mode)


def test_upload_events_reach_the_page_and_cancel_upload_ends_an_upload(service_app, upload_server,
                                                                      tmp_path):
    """In the real window: an upload with a requestId reports its body's progress to
    tolvaHost.onUploadEvent, rising to the whole body, before its answer; cancel_upload ends one
    the server holds; an upload without a requestId reports nothing."""
    app = service_app
    big = tmp_path / "big.png"
    big.write_bytes(b"b" * (16 << 20))  # far more than the sockets' buffers hold
    held, plain = make_images(tmp_path, ["held.png", "plain.png"])
    upload_server.rules([{"path": "/slow/upload", "action": "trickle", "chunk": 1 << 20,
                          "every": 0.08},
                         {"file": "held.png", "action": "hold"}])
    app.execute(
        "const [big, held, plain, slowUrl, apiUrl] = arguments;"
        "window.__events = []; window.__answers = {};"
        "tolvaHost.onUploadEvent((e) => __events.push(e));"
        "const up = (filePath, apiUrl, requestId) => tolvaHost.invoke('upload_image',"
        "  {filePath, apiUrl, apiKey: 'k', albumId: null, isGuest: false, requestId}).then("
        "  (a) => { __answers[requestId || 'plain'] = {a, events: __events.length}; });"
        "up(big, slowUrl, 'big'); up(held, apiUrl, 'held'); up(plain, apiUrl, null);",
        str(big), str(held), str(plain), "http://tolva.example/slow/upload", API_URL)
    upload_server.wait_held(1)
    assert app.invoke("cancel_upload", {"requestId": "held"}) == (True, None)
    answers = app.wait_for("return Object.keys(__answers).length === 3 && __answers;", timeout=30)
    events = app.execute("return __events;")

    assert answers["held"]["a"]["success"] is False
    assert answers["held"]["a"]["error"] == "Cancelled"
    assert answers["plain"]["a"]["success"] is True
    assert answers["big"]["a"]["success"] is True
    assert {e["requestId"] for e in events} <= {"big", "held"}
    progress = [e for e in events[:answers["big"]["events"]] if e["requestId"] == "big"]
    assert len(progress) >= 3
    assert all(e["type"] == "uploadProgress" for e in progress)
    sent = [e["sent"] for e in progress]
    assert sent == sorted(set(sent))
    assert sent[-1] == progress[-1]["total"] > 16 << 20
    assert not [e for e in events[answers["big"]["events"]:] if e["requestId"] == "big"]
