"""tolva-cli.exe (the Windows build) under Wine, against the suite's loopback upload server.

The server is reached through http_proxy, as the Linux tests reach it; files are handed over by
their Wine names (Z:\\...). Where the Linux tolva-cli is given (TOLVA_LINUX_CLI), the exports are
compared with what it writes from the same arguments.

    TOLVA_WINDOWS_BIN=build-windows/bin WINEPREFIX=... python3 -m pytest tests/windows
"""
import base64
import getpass
import json
import os
import pathlib
import subprocess
import sys
import urllib.parse
import urllib.request

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BIN = pathlib.Path(os.environ.get("TOLVA_WINDOWS_BIN", ROOT / "build-windows" / "bin"))
CLI = BIN / "tolva-cli.exe"
LINUX_CLI = os.environ.get("TOLVA_LINUX_CLI")
WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
API = "http://tolva.example/api/1/upload"


def wine_path(path):
    return "Z:" + str(path).replace("/", "\\")


def shown(text):
    """A path as tolva-cli writes it into a pipe: exactly as it is (a terminal would see each
    backslash escaped)."""
    return text


class Server:
    def __init__(self):
        self.process = subprocess.Popen(
            [sys.executable, str(ROOT / "tests/servers/upload_server.py")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.port = json.loads(self.process.stdout.readline())["port"]
        self.proxy = f"http://127.0.0.1:{self.port}"
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def admin(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        with self.opener.open(f"{self.proxy}/_admin/{path}", data=data, timeout=30) as answer:
            return json.loads(answer.read())

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


@pytest.fixture(scope="module")
def server():
    s = Server()
    yield s
    s.stop()


@pytest.fixture
def service(server):
    server.admin("reset", {})
    return server


def run(args, server=None, stdin=b"", env=None, program=None):
    """Runs tolva-cli.exe (or `program`) and gives (status, stdout bytes, stderr bytes)."""
    command = [WINE, str(CLI)] if program is None else [program]
    full_env = {k: v for k, v in os.environ.items() if k != "TOLVA_API_KEY"}
    full_env.setdefault("WINEDEBUG", "-all")
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"):
        full_env.pop(name, None)
    if server is not None:
        full_env["http_proxy"] = full_env["https_proxy"] = server.proxy
    full_env.update(env or {})
    done = subprocess.run(command + args, input=stdin, capture_output=True, env=full_env,
                          timeout=120)
    return done.returncode, done.stdout, done.stderr


def call(command, args, **kw):
    status, out, err = run(["call", command, json.dumps(args, ensure_ascii=False)], **kw)
    assert status == 0, err.decode()
    return json.loads(out)


def test_answers_table_as_on_linux(service, tmp_path):
    """The service's answers and what upload_image makes of each, the Linux engine tests' table.
    The https case needs the test CA, which only the Linux engine tests can hand the engine."""
    cases = json.loads((ROOT / "tests/fixtures/upload_answers.json").read_text())
    cases = [c for c in cases if c["apiUrl"].startswith("http:")]
    assert len(cases) >= 20
    rules, lines = [], []
    for i, c in enumerate(cases):
        name = f"case-{i:02}.png"
        (tmp_path / name).write_bytes(b"PNGDATA")
        body = c.get("bodyBase64") or base64.b64encode(c["body"].encode()).decode()
        rules.append({"file": name, "status": c["status"], "bodyBase64": body})
        lines.append(json.dumps({"command": "upload_image", "args": {
            "filePath": wine_path(tmp_path / name), "apiUrl": c["apiUrl"], "apiKey": "acct-key",
            "albumId": None, "isGuest": False}}))
    service.admin("rules", rules)
    status, out, err = run(["calls"], server=service, stdin=("\n".join(lines) + "\n").encode())
    assert status == 0, err.decode()
    answers = {a["index"]: a for a in map(json.loads, out.decode().splitlines())}
    assert sorted(answers) == list(range(len(cases)))
    for i, c in enumerate(cases):
        want = {"filePath": wine_path(tmp_path / f"case-{i:02}.png"),
                "fileName": f"case-{i:02}.png", **c["expected"]}
        assert answers[i] == {"index": i, "ok": True, "value": want}, c["name"]
    assert len(service.admin("requests?bodies=0")) == len(cases)


def markdown_thumb(name, stem, viewer_id=None):
    """The Markdown line, its addresses as the URL rules serialise them (non-ASCII encoded)."""
    image = urllib.parse.quote(name, safe="/")
    return (f"[![{stem}](https://tolvacdn.example/images/{image})]"
            f"(http://tolva.example/i/{viewer_id or stem})\n")


def test_folder_upload_in_natural_order(service, tmp_path):
    pics = tmp_path / "pics"
    (pics / "sub").mkdir(parents=True)
    for name in ("img10.png", "img2.png", "IMG1.jpg", "sub/img3.gif", "notes.txt", "éclair.webp"):
        (pics / name).write_bytes(b"x")
    status, out, err = run(["upload", "--api-url", API, "--api-key", "acct", "--album", "5",
                            "--format", "markdown", "--size", "thumb", wine_path(pics)],
                           server=service)
    assert (status, err) == (0, b"")
    # UTF-8 on standard output, LF line ends as on Linux.
    assert out.decode() == (markdown_thumb("éclair.webp", "éclair", "%C3%A9clair")
                            + markdown_thumb("IMG1.jpg", "IMG1") + markdown_thumb("img2.png", "img2")
                            + markdown_thumb("img3.gif", "img3")
                            + markdown_thumb("img10.png", "img10"))
    requests = service.admin("requests")
    assert len(requests) == 5
    for request in requests:
        body = base64.b64decode(request["body"])
        assert b'name="key"\r\n\r\nacct\r\n' in body
        assert b'name="album_id"\r\n\r\n5\r\n' in body


def test_address_and_options(service, tmp_path):
    """An address among the paths goes as the source field's text; the option flags reach the form;
    a file that is no image goes as it is."""
    photo = tmp_path / "harbour.jpg"
    photo.write_bytes(b"\xff\xd8 not a real JPEG")
    status, out, err = run(["upload", "--api-url", API, "--api-key", "k", "--format", "direct",
                            "--expiry", "PT1H", "--nsfw", "--width", "800", "--title-from-name",
                            "https://pics.example.org/a/Sun%20Set.jpg", wine_path(photo)],
                           server=service)
    assert (status, err) == (0, b"")
    assert out == (b"https://tolvacdn.example/images/harbour.jpg\n"
                   b"https://tolvacdn.example/images/Sun%20Set.jpg\n")
    requests = service.admin("requests")
    assert [r["source"] for r in requests if r["source"] is not None] == [
        "https://pics.example.org/a/Sun%20Set.jpg"]
    titles = set()
    for request in requests:
        body = base64.b64decode(request["body"])
        for field in (b'name="expiration"\r\n\r\nPT1H\r\n', b'name="nsfw"\r\n\r\n1\r\n',
                      b'name="width"\r\n\r\n800\r\n'):
            assert field in body
        titles.add(body.split(b'name="title"\r\n\r\n')[1].split(b"\r\n")[0])
        if request["source"] is None:
            assert b'filename="harbour.jpg"\r\n\r\n\xff\xd8 not a real JPEG\r\n' in body
    assert titles == {b"harbour", b"Sun Set"}


def gps_jpeg():
    """A JPEG whose Exif segment holds a GPS IFD (latitude 52/1 22/1 13572468/1000000), its scan
    data made by hand."""
    import struct
    tiff = b"II*\x00" + struct.pack("<I", 8)
    tiff += struct.pack("<H", 1) + struct.pack("<HHII", 0x8825, 4, 1, 26) + struct.pack("<I", 0)
    tiff += struct.pack("<H", 1) + struct.pack("<HHII", 0x0002, 5, 3, 44) + struct.pack("<I", 0)
    tiff += struct.pack("<6I", 52, 1, 22, 1, 13572468, 1000000)
    exif = b"Exif\x00\x00" + tiff
    return (b"\xff\xd8\xff\xe1" + struct.pack(">H", len(exif) + 2) + exif
            + b"\xff\xda\x00\x02" + b"\x12\x34\x56" + b"\xff\xd9")


def test_location_data_is_removed(service, tmp_path):
    """The Windows build takes the GPS IFD out as the Linux one does; it refuses a TIFF (known by
    its bytes, whatever its name), which it cannot clean, unless location data is kept."""
    photo = tmp_path / "gps.jpg"
    photo.write_bytes(gps_jpeg())
    tiff = tmp_path / "scan.jpg"
    tiff.write_bytes(b"II*\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00")
    latitude = (13572468).to_bytes(4, "little")
    for keep in (False, True):
        service.admin("reset", {})
        flags = ["--keep-location"] if keep else []
        status, out, err = run(["upload", "--api-url", API, "--api-key", "k", *flags,
                                wine_path(photo), wine_path(tiff)], server=service)
        sent = {r["fileName"]: base64.b64decode(r["body"]) for r in service.admin("requests")}
        assert (latitude in sent["gps.jpg"]) == keep
        assert b"\xff\xd9" in sent["gps.jpg"]
        if keep:
            assert (status, err) == (0, b"")
            assert "scan.jpg" in sent
        else:
            assert status == 1
            assert b"Could not remove the location data from the image: TIFF files are not " \
                   b"cleaned in this build" in err
            assert "scan.jpg" not in sent


def test_failures_go_to_standard_error(service, tmp_path):
    for name in ("a1.png", "a2.png", "x.bmp"):
        (tmp_path / name).write_bytes(b"x")
    service.admin("rules", [{"file": "a2.png", "status": 400,
                             "body": '{"error":{"message":"Duplicated upload"}}'}])
    gone = wine_path(tmp_path / "gone.png")
    status, out, err = run(["upload", "--api-url", API, "--api-key", "k", "--format", "direct",
                            wine_path(tmp_path / "a2.png"), wine_path(tmp_path / "a1.png"), gone,
                            wine_path(tmp_path / "x.bmp")], server=service)
    assert status == 1
    assert out == (b"https://tolvacdn.example/images/a1.png\n"
                   b"https://tolvacdn.example/images/x.bmp\n")
    lines = err.decode().splitlines()
    assert lines[0].startswith(shown(gone) + ": ") and lines[0].endswith("(os error 2)"), lines
    assert lines[1:] == [shown(wine_path(tmp_path / "a2.png")) + ": Duplicated upload"]


def test_guest_upload_with_the_users_settings_under_appdata(service, tmp_path):
    """The user's settings file in the roaming application data folder of Wine's profile."""
    prefix = pathlib.Path(os.environ.get("WINEPREFIX", pathlib.Path.home() / ".wine"))
    folder = prefix / "drive_c/users" / getpass.getuser() / "AppData/Roaming/Tolva Uploader"
    folder.mkdir(parents=True, exist_ok=True)
    settings = folder / "settings.json"
    settings.write_text(json.dumps(
        {"guestUploadUrl": "http://tolva.example/api/up/upload", "guestApiKey": "user-guest"}))
    (tmp_path / "g.png").write_bytes(b"x")
    try:
        status, out, err = run(["upload", "--format", "direct", wine_path(tmp_path / "g.png")],
                               server=service)
    finally:
        settings.unlink()
    assert (status, out, err) == (0, b"https://tolvacdn.example/images/g.png\n", b"")
    [request] = service.admin("requests")
    assert request["path"] == "/api/up/upload"
    assert b'name="key"\r\n\r\nuser-guest\r\n' in base64.b64decode(request["body"])


def test_expand_walks_links_once(tmp_path):
    """A folder link back to its ancestor and a file link beside its target: each real folder is
    entered once and each real file listed once, under its first name."""
    root = tmp_path / "写真"
    (root / "sub").mkdir(parents=True)
    (root / "a.png").write_bytes(b"a")
    (root / "sub" / "b.jpg").write_bytes(b"b")
    (root / "sub" / "loop").symlink_to(root, target_is_directory=True)
    (root / "c.png").symlink_to(root / "a.png")
    (root / "notes.txt").write_bytes(b"n")
    found = call("expand_image_paths", {"paths": [wine_path(root)]})
    assert found == [wine_path(root / "a.png"), wine_path(root / "sub" / "b.jpg")]


def workbook(path):
    done = subprocess.run([sys.executable, str(ROOT / "tests/xlsx/read_workbook.py"), str(path)],
                          capture_output=True, check=True)
    return json.loads(done.stdout)


@pytest.mark.parametrize("mode,per_row", [("vertical", 1), ("horizontal", 3)])
def test_exports_read_back(tmp_path, mode, per_row):
    folder = tmp_path / "導出 é"
    folder.mkdir()
    items = [{"fileName": f"截图 {i}.png", "url": f"https://tolvacdn.example/i/{i}.png"}
             for i in range(1, 6)]
    args = {"mode": mode, "perRow": per_row, "items": items, "isRtl": True}
    target = folder / "out.xlsx"
    target.write_bytes(b"old")
    assert call("export_xlsx", {"path": wine_path(target), **args}) is None
    book = workbook(target)
    assert book["rtl"] is True
    assert {"截图 1", "https://tolvacdn.example/i/5.png"} <= set(book["texts"])
    assert sorted(p.name for p in folder.iterdir()) == ["out.xlsx"]  # no temporary file left
    if LINUX_CLI:
        linux = tmp_path / "linux.xlsx"
        run(["call", "export_xlsx", json.dumps({"path": str(linux), **args})], program=LINUX_CLI)
        assert book == workbook(linux)

    text = "第一行 📷 a.png\nhttps://x/b.png\n\nlast"
    txt = folder / "out.txt"
    txt.write_bytes(b"x" * 1000)
    assert call("export_txt", {"path": wine_path(txt), "content": text}) is None
    assert txt.read_bytes() == text.encode()
    status, _, err = run(["call", "export_txt", json.dumps(
        {"path": wine_path(folder / "none" / "out.txt"), "content": "x"})])
    assert status == 1 and err.decode().startswith("Failed to save TXT: ")


def test_key_store_round_trip_between_runs():
    """The Credential Manager keeps a key from one run of the program to the next."""
    account = {"accountId": "acct-ü-1"}
    assert call("key_store_delete", account) is None
    assert call("key_store_get", account) is None
    assert call("key_store_set", {**account, "apiKey": "first"}) is None
    assert call("key_store_set", {**account, "apiKey": "sécond key"}) is None
    assert call("key_store_get", account) == "sécond key"
    assert call("key_store_get", {"accountId": "another"}) is None
    assert call("key_store_delete", account) is None
    assert call("key_store_get", account) is None
