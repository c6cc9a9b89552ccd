"""Upload calls from the page take their turns at the ten-upload gate in the order the page made
them, and the window keeps answering while the serial commands work."""

import os
import threading
import time

from upload_service import (  # noqa: F401 (fixtures)
    API_URL, make_images, service_app, upload_server, upload_server_process)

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
    """export_txt to a named pipe cannot finish before somebody reads the pipe. Meanwhile the
    window answers WebDriver and the page, and an expand_image_paths called after the export
    waits for it; once the pipe is read, both answer, the export first."""
    app = service_app
    pipe = tmp_path / "pipe.txt"
    os.mkfifo(pipe)
    make_images(tmp_path / "pics", ["a.png", "b.png"])
    start = (
        "const [path, folder] = arguments; window.__order = [];"
        "tolvaHost.invoke('export_txt', {path, content: 'line 1\\nline 2'}).then("
        "  () => __order.push('export'), (e) => __order.push('export failed: ' + e.message));"
        "tolvaHost.invoke('expand_image_paths', {paths: [folder]}).then("
        "  (found) => __order.push('expand ' + found.length), (e) => __order.push(e.message));")

    # From another thread: were the window's thread stuck in the export, these requests would not
    # come back until the pipe is read below.
    answers = {}

    def ask():
        app.execute(start, str(pipe), str(tmp_path / "pics"))
        answers["rect"] = app.session.window_rect()
        answers["order"] = app.execute("return __order.slice();")

    asking = threading.Thread(target=ask)
    asking.start()
    asking.join(timeout=20)
    answered_before_reading = not asking.is_alive()

    read = {}
    reader = threading.Thread(target=lambda: read.update(text=pipe.read_bytes()))
    reader.start()
    reader.join(timeout=30)
    asking.join(timeout=30)
    assert not reader.is_alive(), "the export never opened the pipe"
    assert answered_before_reading, "the window did not answer while the export waited"
    assert answers["rect"]["width"] > 0
    assert answers["order"] == []  # neither call had answered while the pipe was unread
    assert read["text"] == b"line 1\nline 2"
    app.wait_for("return __order.length === 2;")
    assert app.execute("return __order;") == ["export", "expand 2"]
