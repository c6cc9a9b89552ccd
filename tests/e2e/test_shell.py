"""The desktop program itself, driven through WebKitWebDriver: window, embedded page, host object,
bridge, permission set, URL opener, origin rules, drops, languages and stored data."""

import http.server
import os
import pathlib
import subprocess
import threading
import time

import pytest

from conftest import REPO, program_path
from page_helpers import install_fake_browser, pixels, wait_for_lines
from upload_service import add_account, make_images, proxy_env, upload_server, upload_server_process  # noqa: F401 (fixtures)

APP_PAGE = "tolva://app/index.html"


def test_window_and_embedded_page(app):
    s = app.session
    assert s.title == "Tolva Uploader"
    rect = s.window_rect()
    assert (rect["width"], rect["height"]) == (1080, 700)
    assert s.current_url == APP_PAGE
    # The window manager, and the desktop entry's StartupWMClass, know the window by the identifier.
    window = app.native_window("Tolva Uploader$")
    wm_class = subprocess.run(["xprop", "-id", window, "WM_CLASS"], capture_output=True, text=True,
                              check=True, timeout=10, env=app.env).stdout
    assert wm_class.split("=", 1)[1].strip() == '"com.tolva.uploader", "Com.tolva.uploader"'
    assert app.wait_for("const v = document.getElementById('appVersion');"
                        "return v && v.textContent.trim() === 'v0.1.3';")

    # The page comes out of the executable byte for byte; unknown paths, and paths whose escapes
    # do not decode, are not found.
    served = app.execute_async(
        "const done = arguments[0];"
        "Promise.all([fetch('index.html').then((r) => r.text()),"
        "             fetch('config/service.js').then((r) => r.text()),"
        "             ...['no/such/file.js', '%zz', '%00', 'index.html%00'].map("
        "                 (path) => fetch(path).then((r) => r.status))]).then(done,"
        "             (e) => done(String(e)));")
    assert served[0] == (REPO / "src" / "index.html").read_text(encoding="utf-8")
    assert served[1].startswith("const TOLVA_SERVICE = Object.freeze({mainHost: ")
    assert served[2:] == [404, 404, 404, 404]

    page = app.execute("return {charset: document.characterSet, secure: isSecureContext,"
                       " uuid: crypto.randomUUID(), service: TOLVA_SERVICE.mainHost,"
                       " frozen: Object.isFrozen(TOLVA_SERVICE.allowedHosts)};")
    assert page["charset"] == "UTF-8"
    assert page["secure"] is True
    assert len(page["uuid"]) == 36
    assert page["service"] == "tolva.example"
    assert page["frozen"] is True

    shot = app.screenshot("main-window")
    assert shot.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


def test_window_resizes_freely(app):
    for width, height in ((400, 300), (1300, 900)):
        rect = app.session.command("POST", "/window/rect", {"width": width, "height": height})
        assert (rect["width"], rect["height"]) == (width, height)
        assert app.op("window:innerSize") == (True, {"width": width, "height": height})
        assert app.wait_for("return innerWidth === arguments[0] && innerHeight === arguments[1];",
                            width, height)


def test_bridge_round_trips_on_real_files(app, tmp_path):
    photos = tmp_path / "photos"
    (photos / "sub").mkdir(parents=True)
    for name in ("b.JPG", "a.png", "notes.txt", "sub/c.gif"):
        (photos / name).write_bytes(b"x")
    ok, value = app.invoke("expand_image_paths", {"paths": [str(photos)]})
    assert ok, value
    assert value == [str(photos / "a.png"), str(photos / "b.JPG"), str(photos / "sub" / "c.gif")]

    target = tmp_path / "out.txt"
    target.write_bytes(b"an older and much longer content that must go away")
    text = "https://i.example/1.png\nzwei w\u00f6rter \u65e5\u672c\n"
    ok, value = app.invoke("export_txt", {"path": str(target), "content": text})
    assert (ok, value) == (True, None)
    assert target.read_bytes() == text.encode("utf-8")

    failures = [
        ("export_txt", {"path": str(tmp_path / "never.txt")},
         "invalid args `content` for command `export_txt`: "
         "command export_txt missing required key content"),
        ("expand_image_paths", {"paths": "not a list"}, None),
        ("no_such_command", {}, "unknown command `no_such_command`"),
        ("Export_txt", {"path": "x", "content": "y"}, "unknown command `Export_txt`"),
    ]
    for command, args, text in failures:
        ok, value = app.invoke(command, args)
        assert not ok, command
        if text is not None:
            assert value == text
        else:
            assert value.startswith("invalid args `paths` for command `expand_image_paths`: ")
    assert not (tmp_path / "never.txt").exists()

    ok, value = app.invoke("export_txt", {"path": str(tmp_path / "missing" / "x.txt"),
                                          "content": "a"})
    assert not ok
    assert value.startswith("Failed to save TXT: ") and value.endswith(" (os error 2)")


def test_overlapping_calls_each_get_their_own_answer(app, tmp_path):
    folders = []
    for i in range(12):
        folder = tmp_path / f"set{i}"
        folder.mkdir()
        for j in range(i + 1):
            (folder / f"img{j:02}.png").write_bytes(b"x")
        folders.append(str(folder))
    answers = app.execute_async(
        "const [folders, out, done] = arguments;"
        "const host = window.tolvaHost;"
        "const settle = (p) => p.then((v) => ['ok', v], (e) => ['err', e.message]);"
        "const calls = folders.map((f) => settle(host.invoke('expand_image_paths', {paths: [f]})));"
        "calls.push(settle(host.invoke('export_txt', {path: out, content: 'overlap'})));"
        "calls.push(settle(host.invoke('nope', {})));"
        "calls.push(settle(host.app.version()));"
        "calls.push(settle(host.op('window:setSize', {width: 10, height: 10})));"
        "Promise.all(calls).then(done);",
        folders, str(tmp_path / "overlap.txt"))
    for i, folder in enumerate(folders):
        assert answers[i] == ["ok", [f"{folder}/img{j:02}.png" for j in range(i + 1)]]
    assert answers[12] == ["ok", None]
    assert answers[13] == ["err", "unknown command `nope`"]
    assert answers[14] == ["ok", "0.1.3"]
    assert answers[15] == ["err", "operation `window:setSize` is not permitted"]
    assert (tmp_path / "overlap.txt").read_text() == "overlap"


def test_permission_set_and_shell_operations(app):
    ok, value = app.op("window:setTitle", {"title": "Hijacked"})
    assert (ok, value) == (False, "operation `window:setTitle` is not permitted")
    assert app.session.title == "Tolva Uploader"
    assert app.op("window:title") == (True, "Tolva Uploader")

    assert app.op("window:close") == (False, "operation `window:close` is not permitted")
    assert app.op("tray:new") == (False, "operation `tray:new` is not available in this shell")
    assert app.op("app:name") == (True, "Tolva Uploader")
    assert app.op("app:identifier") == (True, "com.tolva.uploader")
    assert app.op("window:innerSize") == (True, {"width": 1080, "height": 700})

    # The message box, and alert() behind it, return at once: nothing waits for the box.
    assert app.op("dialog:message", {"text": "Saved"}) == (True, None)
    assert app.execute("alert('Invalid account URL'); return 'went on';") == "went on"
    assert app.session.title == "Tolva Uploader"

    # Nor can the page close its window.
    assert app.execute_async("const done = arguments[0]; window.close();"
                             "setTimeout(() => done('still open'), 300);") == "still open"
    assert app.op("window:title") == (True, "Tolva Uploader")
    assert app.program_pids()


def start_dialog(app, call, *args):
    """Starts a dialog call in the page; its answer lands in window.__answer."""
    app.execute("window.__answer = 'pending';"
                f"({call}).then((v) => {{ window.__answer = v; }},"
                "                (e) => { window.__answer = 'rejected: ' + e.message; });", *args)


def answer_of(app):
    return app.wait_for("return window.__answer !== 'pending' ? [window.__answer] : null;")[0]


def test_file_dialogs(app, tmp_path):
    (tmp_path / "a.png").write_bytes(b"x")
    images = {"name": "Images", "extensions": ["png", "jpg"]}

    # A list of paths with multiple selection, one path without.
    for multiple, answer in ((True, [str(tmp_path / "a.png")]), (False, str(tmp_path / "a.png"))):
        start_dialog(app, "window.tolvaHost.dialog.open(arguments[0])",
                     {"multiple": multiple, "filter": images})
        chooser = app.native_window("^Open$")
        app.native_choose(chooser, "^Open$", str(tmp_path / "a.png"), focus_keys=("ctrl+l",))
        assert answer_of(app) == answer

    start_dialog(app, "window.tolvaHost.dialog.open(arguments[0])", {"multiple": True})
    app.native_keys(app.native_window("^Open$"), "Escape")
    assert answer_of(app) is None

    # The save dialog starts with the default name in its name field.
    start_dialog(app, "window.tolvaHost.dialog.save(arguments[0])",
                 {"defaultName": "results.txt", "filter": {"name": "Text", "extensions": ["txt"]}})
    saver = app.native_window("^Save$")
    app.native_choose(saver, "^Save$", str(tmp_path / "out.txt"))
    assert answer_of(app) == str(tmp_path / "out.txt")

    start_dialog(app, "window.tolvaHost.dialog.save(arguments[0])", {"defaultName": "x.xlsx"})
    app.native_keys(app.native_window("^Save$"), "Escape")
    assert answer_of(app) is None


@pytest.fixture
def default_browser(launch):
    """The program, with a stand-in default browser for http and https that writes each URL it is
    asked to open to a file."""
    app = launch()
    return app, install_fake_browser(app)


def test_url_opener_and_links(default_browser):
    app, opened = default_browser
    refusal = "URL scheme `{}` is not permitted: only http, https, mailto and tel URLs are opened"
    for url, scheme in (("ftp://files.example/a.zip", "ftp"), ("file:///etc/passwd", "file")):
        assert app.execute_async(
            "const [url, done] = arguments;"
            "window.tolvaHost.openUrl(url).then(() => done('opened'), (e) => done(e.message));",
            url) == refusal.format(scheme)

    assert app.op("opener:openUrl", {"url": "https://tolva.example/page/plans"}) == (True, None)
    assert wait_for_lines(opened, 1) == ["https://tolva.example/page/plans"]

    # A result link that opens in a new window goes to the browser; the page stays.
    link = app.execute(
        "const a = document.createElement('a');"
        "a.href = 'https://i.tolva.example/view/abc'; a.target = '_blank'; a.id = 'probeLink';"
        "a.textContent = 'result link'; a.style.cssText = 'position:fixed;top:4px;left:4px;"
        "z-index:99999;background:#fff';"
        "document.body.appendChild(a); return a;")
    link.click()
    assert wait_for_lines(opened, 2)[1] == "https://i.tolva.example/view/abc"
    assert app.session.current_url == APP_PAGE

    # The link rule, case by case: (target, base target, event options, page handles it, href).
    click = (
        "const [target, baseTarget, options, handled, href] = arguments;"
        "const base = baseTarget ? document.head.appendChild(document.createElement('base')) : null;"
        "if (base) base.target = baseTarget;"
        "const a = document.body.appendChild(document.createElement('a'));"
        "a.href = href; if (target) a.target = target; a.textContent = 'x';"
        "const stop = (e) => e.preventDefault();"
        "if (handled) a.addEventListener('click', stop);"
        "a.dispatchEvent(new MouseEvent('click', Object.assign({bubbles: true, cancelable: true,"
        "                                                       button: 0}, options)));"
        "a.remove(); if (base) base.remove();")
    cases = [
        ("", "_blank", {}, False, "https://a.example/base-target", True),
        ("", "", {"ctrlKey": True}, False, "https://a.example/ctrl", True),
        ("", "", {"shiftKey": True}, False, "http://a.example/shift", True),
        ("", "", {}, False, "https://a.example/plain", False),
        ("_self", "_blank", {}, False, "https://a.example/own-target", False),
        ("_blank", "", {"altKey": True}, False, "https://a.example/alt", False),
        ("_blank", "", {"metaKey": True}, False, "https://a.example/meta", False),
        ("_blank", "", {"button": 1}, False, "https://a.example/middle", False),
        ("_blank", "", {}, True, "https://a.example/handled", False),
        ("_blank", "", {}, False, "ftp://a.example/file", False),
        ("_blank", "", {}, False, "https://a.example/sentinel", True),
    ]
    for target, base_target, options, handled, href, _ in cases:
        app.execute(click, target, base_target, options, handled, href)
    expected = [href for *_, href, opens in cases if opens]
    lines = wait_for_lines(opened, 2 + len(expected))
    assert sorted(lines[2:]) == sorted(expected)
    assert app.session.current_url == APP_PAGE


class Recorder(http.server.BaseHTTPRequestHandler):
    seen = None  # set per server

    def do_GET(self):
        self.server.seen.append(self.path)
        self.server.headers[self.path] = dict(self.headers.items())
        body = b"<!doctype html><title>elsewhere</title>" if self.path.endswith(".html") else b"GIF89a"
        self.send_response(200)
        self.send_header("Content-Type", "text/html" if self.path.endswith(".html") else "image/gif")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture
def loopback_server():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    server.seen = []
    server.headers = {}
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()


def wait_for_request(server, path, timeout=10):
    deadline = time.monotonic() + timeout
    while path not in server.seen:
        if time.monotonic() > deadline:
            raise AssertionError(f"{path} never requested; saw {server.seen}")
        time.sleep(0.05)


def test_other_origins_get_no_bridge(app, loopback_server, tmp_path):
    app.expect_csp_refusals("frame-src")  # the frame below
    base = f"http://127.0.0.1:{loopback_server.server_address[1]}"
    probe = ("const [url] = arguments; const img = new Image(); img.src = url;"
             "document.body.appendChild(img);")
    # A frame and a new window towards a loopback page, then a main-frame navigation; after each,
    # an image from the same server (allowed) shows that requests to it do get through.
    app.execute(
        "const [base] = arguments;"
        "const frame = document.createElement('iframe'); frame.src = base + '/frame.html';"
        "document.body.appendChild(frame);"
        "window.__opened = window.open(base + '/popup.html');", base)
    app.execute(probe, base + "/probe1.gif")
    wait_for_request(loopback_server, "/probe1.gif")
    app.execute("location.href = arguments[0] + '/away.html';", base)
    time.sleep(0.3)
    app.execute(probe, base + "/probe2.gif")
    wait_for_request(loopback_server, "/probe2.gif")
    time.sleep(0.3)
    assert [p for p in loopback_server.seen if p.endswith(".html")] == []
    assert app.session.current_url == APP_PAGE
    assert app.execute("return window.__opened;") is None
    assert app.execute("return typeof window.tolvaHost.invoke;") == "function"

    # about:blank is reachable, but gets neither the object nor an answer from the bridge.
    target = tmp_path / "written-from-elsewhere.txt"
    app.execute("location.href = 'about:blank';")
    app.wait_for("return location.href === 'about:blank';")
    assert app.execute("return typeof window.tolvaHost;") == "undefined"
    answer = app.execute_async(
        "const [path, done] = arguments;"
        "const message = JSON.stringify({kind: 'command', name: 'export_txt',"
        "                                args: {path, content: 'x'}});"
        "window.webkit.messageHandlers.tolva.postMessage(message).then("
        "  (v) => done(['answered', v]), (e) => done(['refused', String(e && e.message || e)]));",
        str(target))
    assert answer == ["refused", "the host bridge only answers the application's own pages"]
    assert not target.exists()


def test_drop_arrives_as_a_drop_event_with_full_paths(app, tmp_path):
    files = [tmp_path / "with space.png", tmp_path / "\u00fcber #1.jpg", tmp_path / "folder"]
    files[0].write_bytes(b"x")
    files[1].write_bytes(b"x")
    files[2].mkdir()
    app.execute(
        "window.__drops = []; window.__late = [];"
        "window.tolvaHost.onDragDrop((e) => window.__drops.push(e));"
        "const stop = window.tolvaHost.onDragDrop((e) => window.__late.push(e)); stop();")
    app.drop(files)
    events = app.wait_for("return window.__drops.length ? window.__drops : null;")
    assert events == [{"type": "drop", "paths": [str(p) for p in files]}]
    assert app.execute("return window.__late;") == []
    assert app.session.current_url == APP_PAGE


@pytest.fixture
def drag_source(app, tmp_path):
    """A second program offering files by drag and drop, to the right of the app's window."""
    started = []

    def _start(paths):
        source = subprocess.Popen(
            ["/usr/bin/python3", str(pathlib.Path(__file__).with_name("drag_source.py")),
             "1150", "40", *map(str, paths)],
            env=app.env, stdout=subprocess.PIPE, text=True)
        started.append(source)
        assert source.stdout.readline().strip() == "ready"
        return source

    yield _start
    for source in started:
        source.terminate()
        source.wait(timeout=10)


def pointer(app, *steps):
    """Pointer input through XTest. Paced: GTK starts a drag (pointer grab, XDND handshake) while
    the events come in, and input sent faster than that is lost."""
    subprocess.run(["xdotool", *steps], check=True, timeout=10, env=app.env)
    time.sleep(0.1)


def drag_into_window(app, drag_source, paths):
    """Starts dragging `paths` from another program and moves into the app's window; returns once
    the page has seen the drag over it."""
    drag_source(paths)
    app.execute("window.__drags = [];"
                "window.tolvaHost.onDragDrop((e) => window.__drags.push(e));")
    pointer(app, "mousemove", "1250", "90")
    pointer(app, "mousedown", "1")
    for x, y in ((1240, 95), (1200, 100), (900, 200), (600, 300), (590, 310)):
        pointer(app, "mousemove", str(x), str(y))
    app.wait_for("return window.__drags.some((e) => e.type === 'over');")


def test_real_file_drag_over_the_window_and_away(app, drag_source, tmp_path):
    (tmp_path / "one.png").write_bytes(b"x")
    drag_into_window(app, drag_source, [tmp_path / "one.png"])
    pointer(app, "mousemove", "1300", "900")  # out of both windows
    app.wait_for("return window.__drags.some((e) => e.type === 'leave');")
    pointer(app, "mouseup", "1")
    types = app.execute("return window.__drags.map((e) => e.type);")
    assert types[0] == "enter" and types[-1] == "leave" and set(types[1:-1]) == {"over"}
    assert "paths" not in app.execute("return window.__drags[window.__drags.length - 1];")


def test_real_file_drop_from_another_program(app, drag_source, tmp_path):
    files = [tmp_path / "one.png", tmp_path / "two words.jpg", tmp_path / "folder"]
    files[0].write_bytes(b"x")
    files[1].write_bytes(b"x")
    files[2].mkdir()
    drag_into_window(app, drag_source, files)
    pointer(app, "mouseup", "1")
    app.wait_for("return window.__drags.some((e) => e.type === 'drop');")
    time.sleep(0.3)  # a "leave" that wrongly followed the drop would have arrived by now
    events = app.execute("return window.__drags;")
    assert events[0] == {"type": "enter"}
    assert {e["type"] for e in events[1:-1]} == {"over"}
    assert events[-1] == {"type": "drop", "paths": [str(p) for p in files]}
    # WebKit itself never saw the files: the page did not navigate to one.
    assert app.session.current_url == APP_PAGE
    assert app.execute("return typeof window.tolvaHost;") == "object"


def test_preferred_languages_come_from_the_environment(launch, loopback_server):
    app = launch(env={"LANGUAGE": "de_DE.UTF-8:fr", "LC_ALL": "", "LC_MESSAGES": "",
                      "LANG": "C.UTF-8"})
    # WebKit shows scripts only the first language; requests carry the whole list.
    assert app.execute("return navigator.language;") == "de-DE"
    assert app.execute("return navigator.languages;") == ["de-DE"]
    app.execute("const img = new Image(); img.src = arguments[0]; document.body.appendChild(img);",
                f"http://127.0.0.1:{loopback_server.server_address[1]}/lang.gif")
    wait_for_request(loopback_server, "/lang.gif")
    accept = loopback_server.headers["/lang.gif"]["Accept-Language"]
    assert [part.split(";")[0] for part in accept.split(",")] == ["de-DE", "de", "fr"]


def web_process_environment(app):
    """The environment the program's web process started with."""
    pairs = pathlib.Path("/proc", str(app.web_process_pid()), "environ").read_bytes().split(b"\0")
    return dict(p.decode().split("=", 1) for p in pairs if b"=" in p)


@pytest.mark.parametrize("set_by_user, painted", [(None, "1"), ("0", "0")])
def test_web_process_paints_on_the_cpu_without_a_gpu(launch, set_by_user, painted):
    # Under Xvfb the GL stack is told to render in software: Skia paints on the CPU rather than
    # through Mesa's rasterizer, unless the user chose otherwise.
    app = launch(env={"LIBGL_ALWAYS_SOFTWARE": "1",
                      "WEBKIT_SKIA_ENABLE_CPU_RENDERING": set_by_user})
    assert app.execute("return document.querySelectorAll('#resultBody').length;") == 1
    assert web_process_environment(app).get("WEBKIT_SKIA_ENABLE_CPU_RENDERING") == painted
    # And the window is drawn: the screenshot holds the page's many colours, not one background.
    # On a loaded machine the first frame after the load can still be blank; a window that stays
    # blank for seconds is the fault.
    deadline = time.monotonic() + 10
    while True:
        width, _, data = pixels(app.session.screenshot_png())
        colours = len({data[i:i + 3] for i in range(0, len(data), 4 * 7)})
        if colours > 20 or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    assert width > 600
    assert colours > 20


def test_local_storage_persists_in_the_data_home(launch):
    first = launch()
    first.execute("localStorage.setItem('tolva_probe_v1', 'kept');")
    first.close()
    assert (first.data_home / "com.tolva.uploader").is_dir()
    again = launch(home=first.home)
    assert again.execute("return localStorage.getItem('tolva_probe_v1');") == "kept"


def test_start_up_without_a_display_fails_cleanly(tmp_path):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=str(tmp_path), XDG_DATA_HOME=str(tmp_path / "data"))
    run = subprocess.run([str(program_path())], env=env, capture_output=True, text=True,
                         timeout=30)
    assert run.returncode != 0
    assert "cannot open the display" in run.stderr
    assert not (tmp_path / "data").exists()


def test_calls_that_wait_past_the_bridges_script_context_are_answered(launch, upload_server, tmp_path):
    """WebKit lets go of the UI process's script context that the bridge's messages come in once
    it has gone unused for about ten seconds. An upload that waits longer than that, with no other
    call meanwhile, is still answered, and the program goes on (finalising that context with the
    call's reply open crashed it)."""
    app = launch(env=proxy_env(upload_server))
    add_account(app, "Mine")
    for i in range(3):
        make_images(tmp_path / f"r{i}", [f"slow{i}.png"])
        upload_server.rules([{"path": "/api/1/upload", "action": "hold"}])
        app.drop([tmp_path / f"r{i}"])
        upload_server.wait_held(1)
        time.sleep(12)
        upload_server.release(1)
        app.wait_for("return document.querySelectorAll('#resultBody .badge-ok').length === arguments[0];",
                     i + 1, timeout=20)
    assert app.op("app:version") == (True, "0.1.3")
