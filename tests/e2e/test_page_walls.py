"""The page's walls in the real program: what the content security policy of the app's pages
keeps out (foreign scripts, styles, fonts, frames, objects, connections, inline code), what it
lets in (the page's own files, and images from the web for thumbnails and previews), and the
bridge's frame rule (only the main frame of the app's own page is answered)."""

import http.server
import json
import threading

import pytest

from upload_service import (  # noqa: F401 (fixtures)
    API_URL, add_account, make_images, png_bytes, service_app, settle, thumb_rules,
    upload_server, upload_server_process, wait_rows_settled)

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"

# Everything the page tries to get from elsewhere; the server answers each kind with something
# that would leave a trace in the page had it been let in.
BODIES = {
    ".js": ("text/javascript", b"window.__foreign = (window.__foreign || []).concat(['script']);"),
    ".css": ("text/css", b"body { outline: 7px solid rgb(1, 2, 3) !important; }"),
    ".png": ("image/png", png_bytes(3, 5)),
    ".html": ("text/html", b"<!doctype html><title>elsewhere</title>"),
}


class Elsewhere(http.server.BaseHTTPRequestHandler):
    """Another web server on loopback: records every request and answers it, to anyone."""

    def answer(self):
        self.server.seen.append(self.path)
        kind = next((k for k in BODIES if self.path.split("?")[0].endswith(k)), None)
        content_type, body = BODIES.get(kind, ("text/plain", b"data: elsewhere\n\n"))
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_POST = answer

    def log_message(self, *args):
        pass


@pytest.fixture
def elsewhere():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Elsewhere)
    server.seen = []
    server.base = f"http://127.0.0.1:{server.server_address[1]}"
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield server
    server.shutdown()
    server.server_close()


COLLECT_VIOLATIONS = (
    "window.__violations = [];"
    "document.addEventListener('securitypolicyviolation', (e) => window.__violations.push("
    "  {directive: e.effectiveDirective, blocked: e.blockedURI}));")

# name, what the page does (`base` is the other server's address, `url` base + "/w/" + name),
# the directive that refuses it, what is reported blocked (None: `url`; "origin": `base`) and
# what shows it stayed out.
FOREIGN = [
    ("script.js", "const s = document.createElement('script'); s.src = url;"
                  "document.head.appendChild(s);",
     "script-src", None, "return window.__foreign === undefined;"),
    ("inline-script", "const s = document.createElement('script');"
                      "s.textContent = 'window.__inline = true;'; document.head.appendChild(s);",
     "script-src", "inline", "return window.__inline === undefined;"),
    ("inline-handler", "const d = document.createElement('div'); document.body.appendChild(d);"
                       "d.innerHTML = '<img src=\"assets/tolva_logo.svg\" onload=\"window.__handler = 1\">';",
     "script-src", "inline", "return window.__handler === undefined;"),
    ("eval", "try { eval('window.__evaluated = 1'); } catch (e) {}"
             "try { new Function('window.__evaluated = 2')(); } catch (e) {}",
     "script-src", "eval", "return window.__evaluated === undefined;"),
    ("fetch", "fetch(url).then(() => { window.__fetched = 1; }, () => {});",
     "connect-src", None, "return window.__fetched === undefined;"),
    ("xhr", "const r = new XMLHttpRequest(); r.open('POST', url); r.send('x');",
     "connect-src", None, None),
    ("beacon", "try { navigator.sendBeacon(url, 'x'); } catch (e) {}",
     "connect-src", None, None),
    ("events", "try { new EventSource(url); } catch (e) {}",
     "connect-src", None, None),
    ("socket", "try { new WebSocket(url.replace('http:', 'ws:')); } catch (e) {}",
     "connect-src", "ws", None),
    ("style.css", "const l = document.createElement('link'); l.rel = 'stylesheet'; l.href = url;"
                  "document.head.appendChild(l);",
     "style-src", None, "return getComputedStyle(document.body).outlineWidth !== '7px';"),
    ("inline-style", "const s = document.createElement('style');"
                     "s.textContent = '#appVersion { outline: 7px solid red; }';"
                     "document.head.appendChild(s);",
     "style-src", "inline", "return getComputedStyle(appVersion).outlineWidth !== '7px';"),
    ("style-attribute", "const d = document.createElement('div'); d.id = 'styledInMarkup';"
                        "document.body.appendChild(d);"
                        "d.innerHTML = '<p style=\"outline: 7px solid red\">x</p>';",
     "style-src", "inline",
     "return getComputedStyle(styledInMarkup.firstChild).outlineWidth !== '7px';"),
    ("font.woff", "new FontFace('walls', 'url(' + url + ')').load().catch(() => {});",
     "font-src", None, None),
    ("frame.html", "const f = document.createElement('iframe'); f.src = url;"
                   "document.body.appendChild(f);",
     "frame-src", "origin", None),
    ("object.html", "const o = document.createElement('object'); o.type = 'text/html';"
                    "o.data = url; document.body.appendChild(o);",
     "object-src", "origin", None),
    ("media.wav", "const a = document.createElement('audio'); a.src = url; a.load();",
     "media-src", None, None),
    ("worker", "const code = new Blob(['postMessage(1)'], {type: 'text/javascript'});"
               "try { new Worker(URL.createObjectURL(code)).onmessage = () => {"
               " window.__worker = 1; }; } catch (e) {}",
     "worker-src", "blob", "return window.__worker === undefined;"),
    ("base", "const b = document.createElement('base'); b.href = url;"
             "document.head.appendChild(b);",
     "base-uri", None, "return document.baseURI.startsWith('tolva://app/');"),
    ("form", "const f = document.createElement('form'); f.method = 'post'; f.action = url;"
             "document.body.appendChild(f); f.submit();",
     "form-action", None, None),
]


def test_foreign_code_styles_frames_and_connections_are_refused(app, elsewhere):
    # WebKit's console names default-src for what falls back to it (media).
    app.expect_csp_refusals("default-src", *{directive for _, _, directive, *_ in FOREIGN})
    app.execute(COLLECT_VIOLATIONS)
    for name, start, *_ in FOREIGN:
        app.execute(f"const base = arguments[0], url = arguments[1]; {start}",
                    elsewhere.base, f"{elsewhere.base}/w/{name}")

    def expected(name, blocked):
        url = f"{elsewhere.base}/w/{name}"
        # A refused frame or object is reported by its origin only.
        return {"ws": url.replace("http:", "ws:"), "origin": elsewhere.base,
                None: url}.get(blocked, blocked)

    # Each attempt is reported as refused by the directive that covers it (WebKit reports the
    # element or attribute form of script-src and style-src where there is one).
    wanted = [[directive, expected(name, blocked)] for name, _, directive, blocked, _ in FOREIGN]
    missing = (
        "const missing = arguments[0].filter(([directive, blocked]) => !window.__violations.some("
        "  (v) => v.directive.startsWith(directive) && v.blocked === blocked));")
    try:
        app.wait_for(missing + "return missing.length === 0;", wanted)
    except TimeoutError:
        pass  # the next line says which
    assert app.execute(missing + "return missing;", wanted) == []
    for name, *_, stayed_out in FOREIGN:
        if stayed_out:
            assert app.execute(stayed_out), name

    # An image from that server is let in, and arrives after everything above was started:
    # nothing else the page tried ever reached the server.
    loaded = app.execute_async(
        "const [url, done] = arguments; const img = new Image();"
        "img.onload = () => done(img.naturalWidth); img.onerror = () => done('error');"
        "img.src = url;", f"{elsewhere.base}/ok.png")
    assert loaded == 3
    assert elsewhere.seen == ["/ok.png"]
    assert app.session.current_url == "tolva://app/index.html"
    assert app.execute("return typeof window.tolvaHost.invoke;") == "function"


REFUSED = ["refused", "the host bridge only answers the application's own pages"]


def frame_post(app, message):
    return app.execute_async(
        "const [message, done] = arguments;"
        "let handler;"
        "try { handler = window.webkit.messageHandlers.tolva; } catch (e) {}"
        "if (!handler) { done(['no handler']); return; }"
        "Promise.resolve(handler.postMessage(message)).then("
        "  (v) => done(['answered', v === undefined ? null : v]),"
        "  (e) => done(['refused', String(e && e.message || e)]));", message)


# Frames of the page, and their origins: one without an address (the page's origin), a sandboxed
# one (an origin of its own) and one asked to show the app's own page (which the policy refuses,
# leaving the frame empty).
FRAMES = [
    ("blank", {}, "tolva://app"),
    ("sandboxed", {"sandbox": "allow-scripts", "srcdoc": "<p>inside</p>"}, "null"),
    ("own-page", {"src": "index.html"}, "tolva://app"),
]


def test_frames_get_no_answer_from_the_bridge(app, tmp_path):
    app.expect_csp_refusals("frame-src")
    app.execute(
        "for (const [id, attributes] of arguments[0]) {"
        "  const f = document.createElement('iframe'); f.id = id;"
        "  for (const [k, v] of Object.entries(attributes)) f.setAttribute(k, v);"
        "  document.body.appendChild(f); }", [frame[:2] for frame in FRAMES])
    app.wait_for("return Array.from(document.querySelectorAll('iframe')).every("
                 "(f) => { try { return f.contentDocument === null ||"
                 " f.contentDocument.readyState === 'complete'; } catch (e) { return true; } });")
    for name, _, origin in FRAMES:
        target = tmp_path / f"from-{name}.txt"
        frame = app.find(f"#{name}")
        app.session.command("POST", "/frame", {"id": {ELEMENT_KEY: frame.id}})
        try:
            assert app.execute("return [window.origin, typeof window.tolvaHost];") \
                == [origin, "undefined"], name
            for message in (
                    {"kind": "op", "name": "app:version", "args": {}},
                    {"kind": "command", "name": "export_txt",
                     "args": {"path": str(target), "content": "from a frame"}}):
                outcome = frame_post(app, json.dumps(message))
                assert outcome in (REFUSED, ["no handler"]), (name, message, outcome)
        finally:
            app.session.command("POST", "/frame/parent", {})
        assert not target.exists(), name

    # The page itself is still answered.
    assert app.op("app:version") == (True, "0.1.3")
    target = tmp_path / "from-the-page.txt"
    assert app.invoke("export_txt", {"path": str(target), "content": "x"})[0]
    assert target.read_text() == "x"


def thumbnail_rules(server):
    """Thumbnails from the test server, which also offers a script the page must not run."""
    return thumb_rules(server) + [
        {"path": "/th/x.js", "body": "window.__foreign = true;",
         "headers": {"Content-Type": "text/javascript"}},
    ]


def move_pointer(app, x, y):
    app.session.command("POST", "/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "duration": 0, "origin": "viewport", "x": x, "y": y}]}]})


def test_page_features_work_within_the_policy(service_app, upload_server, tmp_path):
    app = service_app
    app.expect_csp_refusals("script-src")  # the foreign script at the end, and nothing else
    app.execute(COLLECT_VIOLATIONS)
    # The page's own files: the style sheet applied, the scripts ran, the logo drawn.
    assert app.execute("return getComputedStyle(document.querySelector('.topbar')).display;") \
        == "flex"
    assert app.execute("return typeof TOLVA_SERVICE === 'object' && typeof tasks === 'object';")
    assert app.execute("return document.querySelector('.brand-logo').naturalWidth;") > 0

    # Uploads whose thumbnails and preview come from a web server.
    add_account(app, "Main", API_URL)
    upload_server.rules(thumbnail_rules(upload_server))
    make_images(tmp_path / "t", ["a.png", "b.png"])
    app.find("#showThumbToggle").click()
    app.drop([tmp_path / "t"])
    wait_rows_settled(app, 2)
    app.wait_for("return Array.from(document.querySelectorAll('#resultBody .thumb-box img'))"
                 ".every((i) => i.complete && i.naturalWidth === 16);")
    box = app.find("#resultBody .thumb-box[data-thumb]")
    rect = app.execute("const r = arguments[0].getBoundingClientRect();"
                       "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
                       box)
    move_pointer(app, *rect)
    app.wait_for("return !thumbPreviewPopover.classList.contains('hidden') &&"
                 " thumbPreviewImg.complete && thumbPreviewImg.naturalWidth === 16;")
    move_pointer(app, 5, 5)
    app.wait_for("return thumbPreviewPopover.classList.contains('hidden');")

    # The dialogs, a language written right to left, and the copy actions.
    for opener, modal, closer in (("#manageSitesBtn", "siteModal", "#closeModalBtn"),
                                  ("#copyCustomBtn", "customDelimModal", "#cancelCustomDelimBtn"),
                                  ("#langBtn", "langModal", None)):
        # Clicked once nothing lies over it: a banner the start shows moves the controls down.
        app.wait_for("const e = document.querySelector(arguments[0]);"
                     "const r = e.getBoundingClientRect();"
                     "const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
                     "return !!at && (at === e || e.contains(at));", opener)
        app.find(opener).click()
        app.wait_for("return !document.getElementById(arguments[0]).classList.contains('hidden');",
                     modal)
        if closer:
            app.find(closer).click()
    app.find("#langSearchInput").send_keys("ar")
    app.find("#langGrid [data-lang='ar']").click()
    app.wait_for("return document.documentElement.dir === 'rtl';")
    app.find("#copyVerticalBtn").click()
    settle(app)

    # A script from the very server the thumbnails come from stays out.
    app.execute("const s = document.createElement('script'); s.src = arguments[0];"
                "document.head.appendChild(s);", f"{upload_server.base}/th/x.js")
    refused = app.wait_for("return window.__violations.length ? window.__violations : null;")
    assert [v["blocked"] for v in refused] == [f"{upload_server.base}/th/x.js"]
    assert refused[0]["directive"].startswith("script-src")
    assert app.execute("return window.__foreign === undefined;")
