"""The service's upload options in the real program, as the loopback service receives them: an
account's defaults from the account dialog, the guest account's, the options line above the table
over them, none sent when none is set, and what is remembered over a restart."""

import json

import pytest

from conftest import Home
from upload_service import (  # noqa: F401 (fixtures)
    API_URL, UploadServer, add_account, choose_account, form_fields, make_images, proxy_env,
    wait_rows_settled, wait_toast)

OPTION_FIELDS = ("expiration", "nsfw", "width", "title", "tags", "description")


@pytest.fixture(scope="module")
def form_server():
    server = UploadServer(keep_bodies=True)
    yield server
    server.close()


@pytest.fixture
def options_app(launch, form_server, tmp_path):
    """The program on the form-keeping server, its guest uploads sent there too (over plain http,
    through the user's settings file)."""
    form_server.reset()
    home = Home(tmp_path / "user")
    settings = home.config_home / "tolva-uploader" / "settings.json"
    settings.parent.mkdir(parents=True)
    settings.write_text(json.dumps({"guestUploadUrl": "http://tolva.example/api/up/upload",
                                    "guestApiKey": "guest-key"}))
    return launch(home=home, env=proxy_env(form_server))


def set_select(app, element_id, value):
    app.execute("const s = document.getElementById(arguments[0]); s.value = arguments[1];"
                "s.dispatchEvent(new Event('change'));", element_id, value)


def fill_options(app, expiry="", nsfw=False, width="", title=False, tags="", description=""):
    app.execute("document.getElementById('optExpirySelect').value = arguments[0];", expiry)
    for element_id, on in (("optNsfwCheck", nsfw), ("optTitleFromNameCheck", title)):
        if app.find("#" + element_id).property("checked") != on:
            app.find("#" + element_id).click()
    for element_id, text in (("optWidthInput", width), ("optTagsInput", tags),
                             ("optDescriptionInput", description)):
        app.find("#" + element_id).clear()
        if text:
            app.find("#" + element_id).send_keys(text)


def upload_one(app, server, folder, name, count):
    """Drops one new image and returns the option fields of the form the service received."""
    app.drop(make_images(folder, [name]))
    wait_rows_settled(app, count)
    fields = form_fields(server.uploads()[-1])
    assert fields["source"] == ("file", name)
    return {k: v for k, v in fields.items() if k in OPTION_FIELDS}


def test_options_per_account_guest_and_batch(options_app, form_server, launch, tmp_path):
    app = options_app
    pics = tmp_path / "pics"
    plain = add_account(app, "Plain", API_URL)
    # No option anywhere: none in the form.
    assert upload_one(app, form_server, pics, "first.png", 1) == {}

    app.find("#manageSitesBtn").click()
    app.find("#resetFormBtn").click()
    app.find("#siteName").send_keys("Opts")
    app.find("#siteApiUrl").send_keys(API_URL)
    app.find("#siteApiKey").send_keys("key-2")
    # The width outside 16 to 10,000 keeps the form from being saved.
    fill_options(app, expiry="P1D", nsfw=True, width="15", title=True, tags="cats, dogs",
                 description="Holiday ünïcode")
    app.find("#saveSiteBtn").click()
    assert not app.execute("return sites.some((s) => s.name === 'Opts');")
    fill_options(app, expiry="P1D", nsfw=True, width="800", title=True, tags="cats, dogs",
                 description="Holiday ünïcode")
    app.find("#siteUseNow").click()
    app.find("#saveSiteBtn").click()
    opts = app.wait_for("const s = sites.find((x) => x.name === 'Opts'); return s && s.id;")
    app.find("#closeModalBtn").click()
    assert upload_one(app, form_server, pics, "beach.trip.png", 2) == {
        "expiration": "P1D", "nsfw": "1", "width": "800", "title": "beach.trip",
        "tags": "cats, dogs", "description": "Holiday ünïcode"}

    # The line above the table: no expiry and not adult for the next batches.
    set_select(app, "batchExpirySelect", "never")
    set_select(app, "batchNsfwSelect", "false")
    got = upload_one(app, form_server, pics, "line.png", 3)
    assert "expiration" not in got and "nsfw" not in got
    assert {k: got[k] for k in ("width", "title", "tags")} == {
        "width": "800", "title": "line", "tags": "cats, dogs"}
    set_select(app, "batchExpirySelect", "PT30M")
    set_select(app, "batchNsfwSelect", "")
    assert upload_one(app, form_server, pics, "short.png", 4)["expiration"] == "PT30M"

    # The guest account's own defaults.
    app.find("#manageSitesBtn").click()
    app.find("[data-edit-guest]").click()
    assert not app.find("#siteName").is_displayed()
    fill_options(app, expiry="PT5M", nsfw=True)
    app.find("#saveSiteBtn").click()
    wait_toast(app, "Account configuration saved")
    app.find("#closeModalBtn").click()
    choose_account(app, "__builtin_guest__")
    set_select(app, "batchExpirySelect", "")
    assert upload_one(app, form_server, pics, "guest.png", 5) == {"expiration": "PT5M", "nsfw": "1"}
    # The first account still sends nothing.
    choose_account(app, plain)
    assert upload_one(app, form_server, pics, "plain.png", 6) == {}

    # Remembered over a restart: the line, the account's and the guest's defaults.
    set_select(app, "batchNsfwSelect", "true")
    home = app.home
    app.close()
    again = launch(home=home, env=proxy_env(form_server))
    assert again.execute("return [batchExpirySelect.value, batchNsfwSelect.value];") == ["", "true"]
    assert again.execute("return [sites.find((s) => s.id === arguments[0]).options, guestOptions];",
                         opts) == [
        {"expiration": "P1D", "nsfw": True, "width": 800, "titleFromName": True,
         "tags": "cats, dogs", "description": "Holiday ünïcode"},
        {"expiration": "PT5M", "nsfw": True}]
