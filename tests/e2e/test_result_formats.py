"""The result formats in the real program: WebKit's own URL parser gives the shared vectors'
texts, and a hostile file name and answer uploaded through the window are copied in a shape the
formats' own readers read back whole, with a note in the row where the answer lacks an address."""

import json
import pathlib
import subprocess
import sys

from upload_service import (  # noqa: F401 (fixtures)
    API_URL, add_account, answer, clipboard_text, make_images, rows, service_app, upload_server,
    upload_server_process, wait_rows_settled, wait_toast)

ROOT = pathlib.Path(__file__).resolve().parents[2]
VECTORS = json.loads((ROOT / "tests/fixtures/format_vectors.json").read_text(encoding="utf-8"))
FORMATS = ["viewer", "direct", "bbcode", "markdown", "html"]


def read_back(items):
    """What libcmark, html.parser and the BBCode grammar read in each {format, text}."""
    done = subprocess.run([sys.executable, str(ROOT / "tests/formats/read_back.py")],
                          input=json.dumps(items), capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def set_format(app, fmt, size="full"):
    app.execute("for (const [id, v] of [['formatSelect', arguments[0]], ['sizeSelect', arguments[1]]]) {"
                "  const s = document.getElementById(id); s.value = v;"
                "  s.dispatchEvent(new Event('change')); }", fmt, size)


def test_webkit_gives_the_shared_vectors(service_app):
    app = service_app
    got = app.execute(
        "const out = [];"
        "for (const v of arguments[0]) for (const f of arguments[1]) {"
        "  currentFormat = f; currentSize = v.size; out.push(getFormattedOutput(v.task)); }"
        "currentFormat = 'viewer'; currentSize = 'full'; return out;",
        VECTORS["hostile"], FORMATS)
    want = [v["expected"][f] for v in VECTORS["hostile"] for f in FORMATS]
    assert got == want


def test_hostile_name_and_answer_through_the_window(service_app, upload_server, tmp_path):
    app = service_app
    add_account(app, "Good", API_URL)
    name = "a](javascript:alert(1))*b* _c_\nd.png"
    viewer = 'https://tolva.example/i/q"onmouseover="alert(1)'
    upload_server.rules([{"path": "/api/1/upload", "status": 200,
                          "body": answer("https://tolvacdn.example/images/a(1).png", viewer=viewer,
                                         medium="javascript:alert(2)")}])
    make_images(tmp_path / "in", [name])
    app.drop([tmp_path / "in"])
    wait_rows_settled(app, 1)
    stem = name[:-len(".png")]

    set_format(app, "html", "full")
    app.find("#copyVerticalBtn").click()
    wait_toast(app, "Copied 1 lines")
    html = clipboard_text(app)
    set_format(app, "markdown", "full")
    app.find("#resultBody [data-copy]").click()
    wait_toast(app, "Copied to clipboard")
    markdown = clipboard_text(app)
    set_format(app, "bbcode", "full")
    app.find("#resultBody [data-copy]").click()
    wait_toast(app, "Copied to clipboard")
    bbcode = clipboard_text(app)
    for text in (html, markdown, bbcode):
        assert "\n" not in text and "\r" not in text, text
    read_html, read_markdown, read_bbcode = read_back(
        [{"format": "html", "text": html}, {"format": "markdown", "text": markdown},
         {"format": "bbcode", "text": bbcode}])
    web_viewer = "https://tolva.example/i/q%22onmouseover=%22alert(1)"
    assert read_html["shape"] == "a(img)" and read_html["data"] == ""
    assert (read_html["href"], read_html["src"], read_html["alt"]) == (
        web_viewer, "https://tolvacdn.example/images/a(1).png", stem)
    assert read_markdown["shape"] == "document(paragraph(link(image(text))))"
    assert (read_markdown["link"], read_markdown["image"], read_markdown["alt"]) == (
        "https://tolva.example/i/q%22onmouseover=%22alert%281%29",
        "https://tolvacdn.example/images/a%281%29.png", stem)
    assert (read_bbcode["shape"], read_bbcode["url"], read_bbcode["img"]) == (
        "url(img)", web_viewer, "https://tolvacdn.example/images/a(1).png")

    # The medium address is no web address: the row says so, and its copy shows why.
    set_format(app, "html", "medium")
    note = app.execute("return t('noWebAddress');")
    assert rows(app)[0]["detail"] == note
    app.find("#resultBody [data-copy]").click()
    wait_toast(app, note)
