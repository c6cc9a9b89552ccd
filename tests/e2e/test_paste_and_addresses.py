"""Paste in the real program: image data, a file manager's list and text put on the X clipboard
with xclip, pressed with real keys (xdotool) in the window; the Add by address dialog; what the
loopback service receives."""

import os
import pathlib
import struct
import subprocess
import time
import zlib

from page_helpers import pixels
from upload_service import (  # noqa: F401 (fixtures)
    add_account, make_images, rows, service_app, upload_server, upload_server_process,
    wait_rows_settled, wait_toast)

NOTHING = "The clipboard holds no image, file or image address"


def gradient_png(width=23, height=11):
    """An RGBA PNG whose every pixel differs, so that a shifted, cropped or re-coloured copy
    shows."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(
        b"\x00" + b"".join(bytes((x * 11 % 256, y * 23 % 256, (x * y) % 256, 255 - x * 3))
                           for x in range(width))
        for y in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


class Clipboard:
    """The CLIPBOARD selection, owned by an xclip that serves it until replaced or closed."""

    def __init__(self, env):
        self.env = env
        self.owner = None

    def put(self, data, target):
        self.close()
        self.owner = subprocess.Popen(
            ["xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=self.env)
        self.owner.stdin.write(data)
        self.owner.stdin.close()
        deadline = time.monotonic() + 10
        while True:
            offered = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"],
                                     capture_output=True, env=self.env).stdout.decode()
            if target in offered.split():
                return
            assert time.monotonic() < deadline, f"xclip never offered {target}"
            time.sleep(0.05)

    def close(self):
        if self.owner is not None:
            self.owner.terminate()
            self.owner.wait(timeout=10)
            self.owner = None


def press_in_window(app, *keys):
    """Real key presses in the program's window (the page's focus as it is)."""
    window = app.native_window("Tolva Uploader$")
    subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers", *keys],
                   check=True, env=app.env)


def paste_outside_fields(app, keys=("ctrl+v",)):
    app.execute("if (document.activeElement) document.activeElement.blur();")
    press_in_window(app, *keys)


def pasted_folder(app):
    return pathlib.Path(app.env["XDG_CACHE_HOME"]) / "com.tolva.uploader" / "pasted"


def test_paste_image_files_and_text_field(service_app, upload_server, launch, tmp_path):
    app = service_app
    add_account(app, "Main")
    clipboard = Clipboard(app.env)
    try:
        # Image data: saved as a PNG with the clipboard's pixels, queued and uploaded.
        image = gradient_png()
        clipboard.put(image, "image/png")
        paste_outside_fields(app)
        got = wait_rows_settled(app, 1)
        saved = list(pasted_folder(app).iterdir())
        assert len(saved) == 1 and saved[0].name == got[0]["name"]
        assert saved[0].name.startswith("pasted-") and saved[0].name.endswith("-1.png")
        assert got[0]["status"] == "Success"
        assert pixels(saved[0]) == pixels(image)
        assert [u["fileName"] for u in upload_server.uploads()] == [saved[0].name]

        # A file manager's copy: a folder and a file, expanded and queued as a drop of them.
        folder = tmp_path / "copied"
        make_images(folder, ["b2.png", "b10.png", "notes.txt"])
        loose = make_images(tmp_path, ["a.jpg"])[0]
        uri_list = "".join(p.as_uri() + "\r\n" for p in (folder, loose)).encode()
        clipboard.put(uri_list, "text/uri-list")
        paste_outside_fields(app, ("shift+Insert",))
        got = wait_rows_settled(app, 4)
        assert [r["name"] for r in got][1:] == ["a.jpg", "b2.png", "b10.png"]

        # Text that is not addresses: nothing queued, said so.
        clipboard.put("just some words".encode(), "UTF8_STRING")
        paste_outside_fields(app)
        wait_toast(app, NOTHING)

        # Text of two image addresses, one a line: two address rows, each address sent as the
        # form's source text for the service to fetch.
        addresses = ["https://img.example/pics/one.png", "http://img.example/two%20b.jpg?s=1"]
        clipboard.put("\r\n".join(addresses).encode() + b"\n", "UTF8_STRING")
        paste_outside_fields(app)
        got = wait_rows_settled(app, 6)
        assert [(r["name"], r["status"]) for r in got][4:] == [("one.png", "Success"),
                                                              ("two b.jpg", "Success")]
        assert sorted(u["source"] for u in upload_server.uploads() if u["source"]) == sorted(addresses)

        # In a text field the paste stays text, and queues nothing.
        clipboard.put("https://img.example/one.png\nhttps://img.example/two.png".encode(),
                      "UTF8_STRING")
        app.find("#addByAddressBtn").click()
        field = app.find("#addressInput")
        app.wait_for("return document.activeElement === document.getElementById('addressInput');")
        press_in_window(app, "ctrl+v")
        app.wait_for("return document.getElementById('addressInput').value !== '';")
        assert field.property("value") == "https://img.example/one.png\nhttps://img.example/two.png"
        app.find("#cancelAddressBtn").click()
        assert len(rows(app)) == 6 and len(upload_server.uploads()) == 6

        # Clear removes the saved image, and only it.
        app.find("#clearBtn").click()
        app.wait_for("return true;")
        deadline = time.monotonic() + 10
        while saved[0].exists():
            assert time.monotonic() < deadline, "the pasted image was not removed"
            time.sleep(0.05)
        assert loose.exists() and (folder / "b2.png").exists()
    finally:
        clipboard.close()

    # At start, pasted images older than a day go; younger ones and other files stay.
    home = app.home
    app.close()
    old = pasted_folder(app) / "pasted-20200101-000000-1.png"
    young = pasted_folder(app) / "pasted-20991231-000000-1.png"
    other = pasted_folder(app) / "keep.png"
    for path in (old, young, other):
        path.write_bytes(image)
    day_and_more = time.time() - 25 * 3600
    os.utime(old, (day_and_more, day_and_more))
    os.utime(other, (day_and_more, day_and_more))
    again = launch(home=home)
    deadline = time.monotonic() + 10
    while old.exists():
        assert time.monotonic() < deadline, "the day-old pasted image was kept"
        time.sleep(0.05)
    assert young.exists() and other.exists()
    again.close()


def test_address_dialog(service_app, upload_server):
    app = service_app
    add_account(app, "Main")
    app.find("#addByAddressBtn").click()
    field = app.find("#addressInput")
    enter = "\ue007"  # WebDriver's Enter key: a new line in the text area
    field.send_keys(f"https://img.example/ok.png{enter}ftp://img.example/x.png{enter}"
                    "https://u:p@img.example/y.png")
    app.find("#confirmAddressBtn").click()
    problem = app.wait_for("const b = document.getElementById('addressProblem');"
                           "return b.classList.contains('hidden') ? null : b.innerText;")
    assert "These lines are not http or https addresses:" in problem
    assert "ftp://img.example/x.png" in problem and "https://u:p@img.example/y.png" in problem
    assert "ok.png" not in problem
    assert not app.execute("return document.getElementById('addressModal').classList.contains('hidden');")
    assert rows(app) == [] and upload_server.uploads() == []
    # Editing the text takes the message away; Cancel adds nothing.
    field.send_keys(enter)
    assert app.execute("return document.getElementById('addressProblem').classList.contains('hidden');")
    app.find("#cancelAddressBtn").click()
    assert rows(app) == []

    # Only addresses: the dialog closes and each becomes a row named by its last path segment
    # (or the host), uploaded by address.
    app.find("#addByAddressBtn").click()
    app.find("#addressInput").send_keys(f"https://img.example/a/cat.webp{enter}{enter}"
                                        f"  http://img.example/  {enter}")
    app.find("#confirmAddressBtn").click()
    got = wait_rows_settled(app, 2)
    assert app.execute("return document.getElementById('addressModal').classList.contains('hidden');")
    assert [r["name"] for r in got] == ["cat.webp", "img.example"]
    assert sorted(u["source"] for u in upload_server.uploads()) == [
        "http://img.example/", "https://img.example/a/cat.webp"]
