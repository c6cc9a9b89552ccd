"""File names that are not UTF-8 text (made under Latin-1) dropped on the real window: named in a
toast, whether they lie in a dropped folder or are dropped themselves, never passed over."""

import os

from upload_service import (  # noqa: F401 (fixtures)
    API_URL, add_account, make_images, png_bytes, rows, service_app, upload_server,
    upload_server_process, wait_rows_settled, wait_toast)


def test_names_that_are_not_utf8_are_named(service_app, upload_server, tmp_path):
    app = service_app
    add_account(app, "Main", API_URL)
    latin = tmp_path / "latin"
    make_images(latin, [os.fsdecode(b"caf\xe9.jpg")], png_bytes(text="1"))
    app.drop([latin])
    wait_toast(app, "Files not added because their names are not UTF-8 (1): caf\ufffd.jpg")
    assert rows(app) == []

    mixed = tmp_path / "mixed"
    make_images(mixed, ["ok.png"])
    make_images(mixed, [os.fsdecode(b"\xe9t\xe9.png")], png_bytes(text="2"))
    loose = make_images(tmp_path / "loose", [os.fsdecode(b"na\xefve.gif")], png_bytes(text="3"))[0]
    app.drop([mixed, loose])
    wait_toast(app, "Files not added because their names are not UTF-8 (2): "
                    "na\ufffdve.gif, \ufffdt\ufffd.png")
    assert [row["name"] for row in wait_rows_settled(app, 1)] == ["ok.png"]
