"""Uploads in the real program follow the desktop's proxy settings: GSettings with its keyfile
backend in the run's own config folder, read by GIO's GNOME proxy resolver (picked in a GNOME
session: XDG_CURRENT_DESKTOP; GIO_USE_PROXY_RESOLVER=gnome alone does not make it usable), with
no proxy variable in the program's environment unless a test sets one.

The service's host names do not resolve here: an upload that goes straight to the service fails
with libcurl's name-resolution text, and the loopback server sees nothing of it.
"""

import base64

import pytest

from conftest import Home
from upload_service import (  # noqa: F401 (fixtures)
    API_URL, UploadServer, add_account, make_images, rows, upload_server, upload_server_process,
    wait_rows_settled)

# Every variable libcurl reads for its proxy, and the one it does not.
VARIABLES = ("https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY",
             "no_proxy", "NO_PROXY")
UNRESOLVED = ("Network request failed: error sending request for url (" + API_URL + ") -> "
              "Couldn't resolve host name -> Could not resolve host: tolva.example")
LOOPBACK = "'localhost', '127.0.0.0/8', '::1'"  # WebKitWebDriver reaches the program there


def keyfile(mode="manual", port=None, ignore=LOOPBACK, user=None, password=None):
    lines = ["[system/proxy]", f"mode='{mode}'", f"ignore-hosts=[{ignore}]"]
    if port is not None:
        lines += ["", "[system/proxy/http]", "host='127.0.0.1'", f"port={port}"]
    if user is not None:
        lines += ["use-authentication=true", f"authentication-user='{user}'",
                  f"authentication-password='{password}'"]
    return "\n".join(lines) + "\n"


@pytest.fixture
def desktop_app(launch, tmp_path):
    """desktop_app(settings, **variables): the program in a GNOME session whose proxy settings
    are `settings` (keyfile text), with only the proxy variables given."""
    def start(settings, **variables):
        home = Home(tmp_path / f"desktop{len(list(tmp_path.glob('desktop*')))}")
        store = home.config_home / "glib-2.0" / "settings" / "keyfile"
        store.parent.mkdir(parents=True)
        store.write_text(settings)
        env = {name: None for name in VARIABLES}
        env.update({"GSETTINGS_BACKEND": "keyfile", "XDG_CURRENT_DESKTOP": "GNOME",
                    "GIO_USE_PROXY_RESOLVER": None}, **variables)
        return launch(env=env, home=home)
    return start


@pytest.fixture
def second_server():
    """Another loopback server: a proxy that is not the one a test expects to be used."""
    server = UploadServer()
    yield server
    server.close()


def upload(app, path):
    ok, result = app.invoke("upload_image", {"filePath": str(path), "apiUrl": API_URL,
                                             "apiKey": "key-1", "albumId": None,
                                             "isGuest": False})
    assert ok, result
    return result


def test_uploads_go_through_the_desktops_proxy(desktop_app, upload_server, tmp_path):
    app = desktop_app(keyfile(port=upload_server.port))
    add_account(app, "Main", API_URL)
    app.drop(make_images(tmp_path, ["one.png", "two.png"]))
    got = wait_rows_settled(app, 2)
    assert [r["status"] for r in got] == ["Success", "Success"], got
    assert sorted((u["target"], u["fileName"]) for u in upload_server.uploads()) == [
        (API_URL, "one.png"), (API_URL, "two.png")]


@pytest.mark.parametrize("settings", [
    pytest.param(lambda port: keyfile(port=port, ignore=LOOPBACK + ", '*.example'"),
                 id="host-on-the-ignore-list"),
    pytest.param(lambda port: keyfile(mode="none", port=port), id="mode-none"),
])
def test_straight_to_the_service_when_the_settings_say_so(desktop_app, upload_server, tmp_path,
                                                          settings):
    app = desktop_app(settings(upload_server.port))
    result = upload(app, make_images(tmp_path, ["a.png"])[0])
    assert (result["success"], result["error"]) == (False, UNRESOLVED)
    assert upload_server.requests() == [] and upload_server.proxied() == []


@pytest.mark.parametrize("variable", ["http_proxy", "all_proxy"])
def test_a_proxy_variable_wins_over_the_settings(desktop_app, upload_server, second_server,
                                                 tmp_path, variable):
    app = desktop_app(keyfile(port=second_server.port), **{variable: upload_server.proxy})
    result = upload(app, make_images(tmp_path, ["a.png"])[0])
    assert result["success"], result
    assert [u["target"] for u in upload_server.uploads()] == [API_URL]
    assert second_server.requests() == [] and second_server.proxied() == []


def test_no_proxy_alone_leaves_libcurl_to_the_variables(desktop_app, upload_server, tmp_path):
    app = desktop_app(keyfile(port=upload_server.port), no_proxy="localhost")
    result = upload(app, make_images(tmp_path, ["a.png"])[0])
    assert (result["success"], result["error"]) == (False, UNRESOLVED)
    assert upload_server.requests() == []


USER, PASSWORD = "alice", "pa55 w@rd"


@pytest.fixture(scope="module")
def guarded_server():
    """A proxy that wants USER and PASSWORD."""
    server = UploadServer("--proxy-auth", f"{USER}:{PASSWORD}")
    yield server
    server.close()


@pytest.mark.parametrize("password, refused", [(PASSWORD, False), ("wr0ng", True)],
                         ids=["right-password", "wrong-password"])
def test_credentials_in_the_settings(desktop_app, guarded_server, tmp_path, password, refused):
    guarded_server.reset()
    app = desktop_app(keyfile(port=guarded_server.port, user=USER, password=password))
    add_account(app, "Main", API_URL)
    app.drop(make_images(tmp_path, ["a.png"]))
    [row] = wait_rows_settled(app, 1)
    [asked] = guarded_server.proxied()
    assert (asked["method"], asked["target"], asked["refused"]) == ("POST", API_URL, refused)
    if refused:
        assert row["status"] == "Failed"
        assert row["detail"] == "The proxy could not be used. Check the proxy settings.", row
        assert row["title"] == (row["detail"] + "\nNetwork request failed: error sending request for url ("
                                + API_URL + ") -> the proxy refused the request: HTTP 407 Proxy "
                                "Authentication Required"), row
        assert guarded_server.uploads() == []
    else:
        assert row["status"] == "Success", row
        token = base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
        assert asked["proxyAuthorization"] == "Basic " + token
    shown = " ".join(str(v) for v in row.values()) + app.execute("return document.body.innerText;")
    for secret in (USER, password, PASSWORD):
        assert secret not in shown
        assert secret not in app.log()
