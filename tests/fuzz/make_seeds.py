#!/usr/bin/env python3
"""Writes the seed corpora of the answer, multipart, url and settings targets from the cases the
native tests use (tests/url/corpus.json, the answers, settings files and file names of the upload
engine's tests). Run again after changing a table here; files found by fuzzing that are worth
keeping go into tests/fuzz/corpus/<target>/ by hand, named regression-*, and are left alone.

    python3 tests/fuzz/make_seeds.py
"""

import json
import pathlib

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent

U = "https://tolvacdn.example/images/k3Xy.png"

SERVICE_ANSWER = """{
  "status_code": 200,
  "success": {"message": "image uploaded", "code": 200},
  "image": {
    "name": "k3Xy", "extension": "png", "size": 48211, "width": 300, "height": 200,
    "title": null, "nsfw": 0, "tags": [], "id_encoded": "k3Xy",
    "url": "https://tolvacdn.example/images/2024/05/01/k3Xy.png",
    "url_viewer": "https://tolva.example/image/k3Xy",
    "image": {"filename": "k3Xy.png", "url": "https://tolvacdn.example/images/2024/05/01/k3Xy.png"},
    "thumb": {"filename": "k3Xy.th.png", "url": "https://tolvacdn.example/images/2024/05/01/k3Xy.th.png"},
    "medium": {"filename": null, "name": null, "mime": null, "extension": null, "url": null},
    "user": null
  },
  "status_txt": "OK"
}"""

ANSWERS = [
    '{"image":{"url":"%s"}}' % U,
    '{"image":{"url":"https://tolvacdn.example/i/ab12C.md.png","id_encoded":" "}}',
    '{"image":{"url":"%s","url_viewer":"   "}}' % U,
    '{"image":{"url":"%s","url_viewer":"https://tolva.example/image/x"}}' % U,
    '{"image":{"url":"%s","id_encoded":" Zz9 "}}' % U,
    '{"image":{"url":""}}',
    '{"image":{"url":"%s"},"error":{"message":"no"}}' % U,
    '{"error":{"message":"M"}}',
    '{"error":{"message":"","code":400}}',
    "<html><body>Not found</body></html>",
    '{"image":null,"error":null}',
    "{}",
    '{"image":{"url":"u"}} x',
    "",
    SERVICE_ANSWER,
    '{"image":{"url":"%s","medium":{"url":" "},"thumb":{"url":null}}}' % U,
    '{"image":{"url":null}}',
    '{"image":{"url":"u","thumb":{"url":7}}}',
    '[["u",null,"Q1",["m"],null],null]',
    '[null, {"message": "m"}]',
    '[["u"],null]',
    '{"extra":[1,{"a":null}],"image":{"url":"U","size":12}}',
    '{"error":"M"}',
    '{"error":{"message":"M","code":7}}',
    '{"image":{"url":"U","medium":{}}}',
    '{"image":{"url":"U","medium":null}}',
    '{"image":{"URL":"U"}}',
    '{"image":{"url":"U","url":"V"}}',
    '{"image":{"url":"U"},"image":null}',
    '{"image":{"url":"U","x":1,"x":2}}',
    '{"image":{"url":"U","url_viewer":5}}',
    '{"image":{"url":"U","id_encoded":false}}',
    '{"image":[]}',
    '{"image":"U"}',
    " \t\r\n" + '{"image":{"url":"\\u00e9\\ud83d\\ude00"}}' + " \n",
    '{"image":{"url":"\\ud800"}}',
    "null",
    "[]",
    "1e999",
    '"text"',
    # Nesting at the reader's depth limit and one past it.
    '{"x":' + "[" * 127 + "]" * 127 + ',"image":{"url":"u"}}',
    '{"x":' + "[" * 128 + "]" * 128 + ',"image":{"url":"u"}}',
]

# (key, file name, album id or None, file bytes)
FORMS = [
    ("kkk", "k3Xy.png", None, b"PNGDATA"),
    ("0123456789abcdef0123456789abcdef", "a.png", " 12 ", b"\x89PNG\r\n\x1a\n\x00\x00"),
    ("", "image.jpg", "", b""),
    ("k", 'a"b.png', None, b"x"),
    ("k", "back\\slash\\.png", "7", b"--\r\n--TolvaFormBoundary\r\n"),
    ("k", "line\r\nbreak\n.png", None, b"\r\n"),
    ("k e y", "ümlaut 中文.png", "alb\"um", b"\xff\xfe"),
    ("k\r\n--x", '\\"\\\r\\\n', "\r\n\r\n", b"\r\n--\r\n"),
    ("k", "Content-Disposition: form-data; name=\"x\"", None, b"Content-Disposition"),
]

SETTINGS = [
    (ROOT / "config" / "settings.json").read_text(encoding="utf-8"),
    '{"guestUploadUrl": " https://tolva.example/api/up/upload ","guestApiKey": "0123456789abcdef0123456789abcdef"}',
    '{"guestUploadUrl": "https://tolva.example/api/up/upload"}',
    '{"guestUploadUrl": "https://evil.example/api/up/upload", "guestApiKey": "k"}',
    '{"guestUploadUrl": "", "guestApiKey": "k"}',
    '{"guestUploadUrl": " \\t\\r\\n", "guestApiKey": "k"}',
    '{"guestUploadUrl": 1, "guestApiKey": "k"}',
    '{"guestUploadUrl": "u", "guestApiKey": null}',
    '{"guestUploadUrl": "u", "guestApiKey": "k", "guestApiKey": "l"}',
    '{"guestUploadUrl": "u", "guestApiKey": "k", "extra": [1, {"a": null}]}',
    '["u", "k"]',
    "",
    "\ufeff" + '{"guestUploadUrl": "u", "guestApiKey": "k"}',
    '{"guestUploadUrl": "u", "guestApiKey": "k"} trailing',
]

# Addresses from the allow-list tests, next to tests/url/corpus.json.
ADDRESSES = [
    "", "   ", "http://127.0.0.1/api/1/upload", "ftp://tolva.example/api", "http://xtolva.example/api",
    "https://tolva.example.evil.example/", "http://tolva.example@evil.example/",
    "javascript:alert(1)", "http://[::1]/api", "tolva.example/api/1/upload",
    "http://tolva.example./", "http://0x7f.1/", "https://evil.example/?tolva.example",
    "HTTPS://TOLVA.EXAMPLE/api/1/upload", "http://a.b.tolvacdn.example:8080/x",
    "\u00a0 https://tolva.example/api/1/upload \u3000", "https://tolva.example/api/up/upload",
    "https://a.tolva-upload.example/", "https://tolvahost.example:8443/api/1/upload?x=1",
    "mailto:someone@tolva.example", "https://tolvacdn.example/images/ab12C.th.jpg",
    "https://tolvacdn.example/images/.md.png", "https://tolvacdn.example/images/..",
]


def fdp_string(text: bytes) -> bytes:
    """Encodes one FuzzedDataProvider::ConsumeRandomLengthString field."""
    return text.replace(b"\\", b"\\\\") + b"\\|"


def form_seed(key: str, name: str, album, data: bytes) -> bytes:
    out = fdp_string(key.encode()) + fdp_string(name.encode())
    if album is not None:
        out += fdp_string(album.encode())
    # ConsumeBool reads the last byte: whether an album id follows the file name.
    return out + data + (b"\x01" if album is not None else b"\x00")


def write(target: str, seeds) -> None:
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.glob("seed-*"):
        old.unlink()
    for i, seed in enumerate(seeds):
        data = seed if isinstance(seed, bytes) else seed.encode("utf-8")
        (folder / ("seed-%03d" % i)).write_bytes(data)


def main() -> None:
    write("answer", ANSWERS)
    write("multipart", [form_seed(*f) for f in FORMS])
    urls = json.loads((ROOT / "tests" / "url" / "corpus.json").read_text(encoding="utf-8"))
    write("url", list(dict.fromkeys(urls + ADDRESSES)))
    write("settings", SETTINGS)


if __name__ == "__main__":
    main()
