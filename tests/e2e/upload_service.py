"""The image service for the page's end-to-end tests: the Chevereto-style loopback server of
tests/servers/upload_server.py, reached by the program through http_proxy, plus small image
files and helpers to drive the upload table.

Accounts point at http://tolva.example/... (a host of config/service.json): the program's
libcurl sends such requests to the proxy, which is the test server itself.
"""

import base64
import json
import pathlib
import struct
import subprocess
import sys
import time
import urllib.request
import zlib

import pytest

from page_helpers import clipboard_text, fill_site_form, hidden, settle, shot, toast_text, wait_toast  # noqa: F401

REPO = pathlib.Path(__file__).resolve().parents[2]
SERVER = REPO / "tests" / "servers" / "upload_server.py"

API_URL = "http://tolva.example/api/1/upload"
OTHER_API_URL = "http://tolvaimg.example/api/1/upload"


def png_bytes(width=4, height=4, rgb=(37, 99, 235), text=None):
    """A small solid-colour PNG; with `text`, a comment chunk holding it makes the file's content
    its own."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    row = b"\x00" + bytes(rgb) * width
    raw = row * height
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw))
            + (chunk(b"tEXt", b"Comment\0" + text.encode("utf-8")) if text is not None else b"")
            + chunk(b"IEND", b""))


def make_images(folder, names, data=None):
    """Writes image files (PNG bytes whatever the extension) and returns their paths. Without
    `data`, each file's content is its own (a PNG naming it), as photos are: the program does not
    take one for an earlier upload of another."""
    folder = pathlib.Path(folder)
    out = []
    for name in names:
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data if data is not None else png_bytes(text=str(path)))
        out.append(path)
    return out


class UploadServer:
    def __init__(self, *options, keep_bodies=False):
        """`options` go to the server's command line, e.g. ("--proxy-auth", "user:password");
        with `keep_bodies` the requests' bodies are kept (see form_fields)."""
        bodies = [] if keep_bodies else ["--no-bodies"]
        self.process = subprocess.Popen([sys.executable, str(SERVER), *bodies, *options],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = json.loads(self.process.stdout.readline())["port"]
        self.base = f"http://127.0.0.1:{self.port}"
        self.proxy = self.base

    def _admin(self, path, body=None):
        data = None if body is None else json.dumps(body).encode("utf-8")
        req = urllib.request.Request(self.base + "/_admin/" + path, data=data,
                                     method="GET" if data is None else "POST")
        # Straight to the server, whatever proxy this process might have been given.
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(req, timeout=10) as answer:
            return json.loads(answer.read() or b"null")

    def reset(self):
        self._admin("reset", {})

    def rules(self, rules):
        self._admin("rules", rules)

    def requests(self):
        return self._admin("requests")

    def proxied(self):
        """What the proxy side was asked: [{method, target, proxyAuthorization, refused}]."""
        return self._admin("proxied")

    def uploads(self):
        return [r for r in self.requests() if r["method"] == "POST"]

    def held(self):
        return self._admin("held")["held"]

    def release(self, count):
        self._admin("release", {"count": count})

    def wait_held(self, count, timeout=15):
        deadline = time.monotonic() + timeout
        while self.held() < count:
            if time.monotonic() > deadline:
                raise TimeoutError(f"{self.held()} requests held, wanted {count}")
            time.sleep(0.05)

    def close(self):
        self.reset()
        self.process.stdin.close()
        self.process.wait(timeout=10)


def form_fields(record):
    """The multipart form of a request kept whole (UploadServer(keep_bodies=True)), as
    {name: text}; a file part gives its file name as ("file", name)."""
    headers = {k.lower(): v for k, v in record["headers"]}
    boundary = headers["content-type"].split("boundary=", 1)[1].strip('"').encode()
    body = base64.b64decode(record["body"])
    fields = {}
    for part in body.split(b"--" + boundary)[1:]:
        if part.startswith(b"--"):
            break
        head, _, value = part.partition(b"\r\n\r\n")
        value = value[:-2] if value.endswith(b"\r\n") else value
        disposition = next(line for line in head.decode().split("\r\n")
                           if line.lower().startswith("content-disposition"))
        name = disposition.split('name="', 1)[1].split('"', 1)[0]
        assert name not in fields, f"the form holds {name} twice"
        if 'filename="' in disposition:
            fields[name] = ("file", disposition.split('filename="', 1)[1].split('"', 1)[0])
        else:
            fields[name] = value.decode("utf-8")
    return fields


def answer(url, viewer=None, medium=None, thumb=None):
    """The text of a successful Chevereto answer."""
    image = {"url": url}
    if viewer is not None:
        image["url_viewer"] = viewer
    if medium is not None:
        image["medium"] = {"url": medium}
    if thumb is not None:
        image["thumb"] = {"url": thumb}
    return json.dumps({"status_code": 200, "image": image})


def thumb_rules(server):
    """Rules for answers whose thumbnail (a 16 x 16 PNG) is served by the test server itself."""
    return [
        {"path": "/api/1/upload",
         "body": answer("https://tolvacdn.example/i/full.png",
                        viewer="https://tolva.example/image/x", thumb=f"{server.base}/th/x.png")},
        {"path": "/th/x.png", "body": list(png_bytes(16, 16, (22, 163, 74))),
         "headers": {"Content-Type": "image/png"}},
    ]


def failure(message, status=400):
    return json.dumps({"status_code": status, "error": {"message": message, "code": 100}})


@pytest.fixture(scope="session")
def upload_server_process():
    server = UploadServer()
    yield server
    server.close()


@pytest.fixture
def upload_server(upload_server_process):
    upload_server_process.reset()
    yield upload_server_process
    upload_server_process.reset()


def proxy_env(server):
    """The environment that sends the program's uploads to `server` (loopback goes direct)."""
    return {"http_proxy": server.proxy, "HTTP_PROXY": server.proxy, "https_proxy": server.proxy,
            "no_proxy": "127.0.0.1,localhost,::1", "NO_PROXY": "127.0.0.1,localhost,::1"}


@pytest.fixture
def service_app(launch, upload_server):
    """The program, with its uploads going to the loopback server."""
    return launch(env=proxy_env(upload_server))


# ---------------------------------------------------------------- the page

def add_account(app, name, api_url=API_URL, api_key="key-1", album="", use=True):
    """Adds an account through the account dialog's form, made the active one when `use`, closes
    the dialog and returns the account's id."""
    if hidden(app, "siteModal"):
        app.find("#manageSitesBtn").click()
    fill_site_form(app, name, api_url, api_key, album)
    if app.execute("return document.getElementById('siteUseNow').checked;") != use:
        app.find("#siteUseNow").click()
    app.find("#saveSiteBtn").click()
    site_id = app.wait_for("const s = sites.find((x) => x.name === arguments[0]);"
                           "return s && (activeSiteId === s.id) === arguments[1] ? s.id : null;", name, use)
    app.find("#closeModalBtn").click()
    return site_id


def choose_account(app, site_id):
    app.find("#siteSelect").click()
    app.find(f"#siteSelect option[value='{site_id}']").click()
    app.wait_for("return activeSiteId === arguments[0];", site_id)


def rows(app):
    """[{index, name, status, detail, title, copy}] of the table's rows, in order."""
    return app.execute(
        "return Array.from(document.querySelectorAll('#resultBody tr')).map((tr) => ({"
        "  id: tr.id, index: tr.cells[0].textContent, name: tr.cells[1].textContent,"
        "  status: tr.cells[2].textContent, badge: tr.cells[2].firstElementChild"
        "    ? tr.cells[2].firstElementChild.className : '',"
        "  detail: tr.cells[4].textContent, title: tr.cells[4].title,"
        "  link: tr.cells[4].querySelector('a') ? tr.cells[4].querySelector('a').getAttribute('href') : null,"
        "  copy: !!tr.cells[5].querySelector('[data-copy]')}));")


def wait_rows_settled(app, count, timeout=30):
    """Waits until `count` rows exist and none is queued or uploading."""
    app.wait_for(
        "const b = document.getElementById('resultBody');"
        "return b.rows.length === arguments[0] &&"
        " !b.querySelector('.badge-wait, .badge-ing');", count, timeout=timeout)
    return rows(app)


def button_states(app):
    return app.execute(
        "return Object.fromEntries(['retryFailedBtn','clearBtn','copyVerticalBtn',"
        "'copyHorizontalBtn','copyCustomBtn','exportTxtBtn','exportVerticalXlsxBtn',"
        "'exportHorizontalXlsxBtn'].map((id) => [id, !document.getElementById(id).disabled]));")


def stats_text(app):
    return app.execute("return document.getElementById('statsText').textContent;")


def visible_windows(name=".*"):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                           capture_output=True, text=True)
    return found.stdout.split()


def save_dialog(folder=None, path=None, cancel=False, replace=False, timeout=10):
    """Answers the program's native save dialog with xdotool: keeps the default name and puts
    it in `folder`, or saves under the whole `path`, or cancels. With `replace`, confirms the
    question whether to replace an existing file."""
    deadline = time.monotonic() + timeout
    while not visible_windows("^Save$"):
        if time.monotonic() > deadline:
            raise TimeoutError("no save dialog appeared")
        time.sleep(0.05)
    window = visible_windows("^Save$")[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
    if cancel:
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], check=True)
    else:
        if path is not None:
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], check=True)
            text = str(path)
        else:
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Home"], check=True)
            text = str(folder).rstrip("/") + "/"
        subprocess.run(["xdotool", "type", "--clearmodifiers", "--delay", "2", text], check=True)
        before = set(visible_windows())
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)
        if replace:
            while True:
                question = [w for w in visible_windows() if w not in before]
                if question:
                    break
                if time.monotonic() > deadline:
                    raise TimeoutError("no question about replacing the file")
                time.sleep(0.05)
            time.sleep(0.2)
            subprocess.run(["xdotool", "windowfocus", "--sync", question[0]], check=True)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)
    # A completion popup of the name field may take the first Return; the next one saves.
    retry_at = time.monotonic() + 0.7
    while visible_windows("^Save$"):
        if time.monotonic() > deadline:
            raise TimeoutError("the save dialog stayed open")
        if not cancel and not replace and time.monotonic() > retry_at:
            # The dialog may close between the look and the focus (it took the Return after
            # all): a window that refuses the focus is looked at again instead.
            focused = subprocess.run(["xdotool", "windowfocus", "--sync", window],
                                     stderr=subprocess.DEVNULL)
            if focused.returncode == 0:
                subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)
            retry_at = time.monotonic() + 0.7
        time.sleep(0.05)
