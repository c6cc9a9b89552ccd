"""Helpers for the page's end-to-end tests: waiting for paints, the toast, message boxes,
the clipboard, the key store, a stand-in browser, the page's stored files, decoded images and a
check for cut-off text."""

import os
import pathlib
import subprocess
import time

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

GUEST_ID = "__builtin_guest__"
API_URL = "https://tolva.example/api/1/upload"


def settle(app):
    """Returns once the page has painted its latest changes (two animation frames)."""
    app.execute_async(
        "const done = arguments[arguments.length - 1];"
        "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
    time.sleep(0.2)


def shot(app, name):
    settle(app)
    return app.screenshot(name)


def toast_text(app):
    """The toast's text while it is shown, else None."""
    return app.execute(
        "const t = document.getElementById('toast');"
        "return t.classList.contains('hidden') ? null : t.textContent;")


def wait_toast(app, text, timeout=5):
    app.wait_for("const t = document.getElementById('toast');"
                 "return !t.classList.contains('hidden') && t.textContent === arguments[0];",
                 text, timeout=timeout)


def capture_alerts(app):
    """From now on the page's alert() texts are collected in window.__alerts (the shell's
    alert shows a native box that a test cannot read)."""
    app.execute("window.__alerts = []; window.alert = (m) => window.__alerts.push(String(m));")


def alerts(app):
    return app.execute("return window.__alerts;")


def hidden(app, element_id):
    return app.execute("return document.getElementById(arguments[0]).classList.contains('hidden');",
                       element_id)


def stored(app, key):
    return app.execute("return localStorage.getItem(arguments[0]);", key)


def site_options(app):
    return app.execute(
        "return Array.from(document.getElementById('siteSelect').options)"
        ".map((o) => [o.value, o.textContent, o.selected]);")


def site_list(app):
    """The account dialog's entries as [name, second line, has buttons]."""
    return app.execute(
        "return Array.from(document.querySelectorAll('#siteList .site-item')).map((e) => ["
        "  e.querySelector('.site-item-name').textContent,"
        "  e.querySelector('.site-item-sub').textContent,"
        "  !!e.querySelector('[data-edit]') && !!e.querySelector('[data-del]')]);")


def fill_site_form(app, name, api_url, api_key, album=""):
    for element_id, value in (("siteName", name), ("siteApiUrl", api_url),
                              ("siteApiKey", api_key), ("siteAlbumId", album)):
        field = app.find("#" + element_id)
        field.clear()
        if value:
            field.send_keys(value)


def add_account(app, name, api_url=API_URL, api_key="key-1", album="", use=True):
    """Adds an account through the dialog's form, made the active one when `use`; returns its id
    (with `use`; else the active account's)."""
    if hidden(app, "siteModal"):
        app.find("#manageSitesBtn").click()
    fill_site_form(app, name, api_url, api_key, album)
    # A click from the page: the toast of an earlier save may lie over the box.
    app.execute("const c = document.getElementById('siteUseNow'); if (c.checked !== arguments[0]) c.click();", use)
    app.find("#saveSiteBtn").click()
    wait_toast(app, "Account configuration saved")
    return app.execute("return activeSiteId;")


def clipboard_text(app):
    result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=app.env,
                            capture_output=True, text=True, timeout=10)
    return result.stdout if result.returncode == 0 else None


def key_store_settled(app):
    """Returns once the key store has answered every call the page has made so far (the page
    makes them one after another)."""
    app.execute_async("const done = arguments[arguments.length - 1];"
                      "keyStoreChain.then(() => done(true));")


def key_in_store(account_id):
    """The key filed under the account id in the Secret Service, or None."""
    result = subprocess.run(
        ["secret-tool", "lookup", "xdg:schema", "com.tolva.uploader.ApiKey", "account", account_id],
        capture_output=True, text=True, timeout=10)
    return result.stdout if result.returncode == 0 else None


def files_containing(root, text, skip=()):
    """Files under root whose bytes hold text in UTF-8 or UTF-16 (either byte order)."""
    needles = [text.encode("utf-8"), text.encode("utf-16-le"), text.encode("utf-16-be")]
    found = []
    for dirpath, _, names in os.walk(root):
        for name in names:
            path = pathlib.Path(dirpath) / name
            if path in skip or not path.is_file():
                continue
            try:
                data = path.read_bytes()
            except OSError:
                continue
            if any(n in data for n in needles):
                found.append(path)
    return found


def install_fake_browser(app):
    """Makes a stand-in the default handler of http and https URLs; returns the file it
    writes each opened URL to."""
    opened = app.home.root / "opened.txt"
    script = app.home.root / "fake-browser.sh"
    script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
    script.chmod(0o755)
    applications = app.data_home / "applications"
    applications.mkdir(parents=True, exist_ok=True)
    (applications / "fake-browser.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Fake Browser\n"
        f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    (app.config_home / "mimeapps.list").write_text(
        "[Default Applications]\n"
        "x-scheme-handler/http=fake-browser.desktop\n"
        "x-scheme-handler/https=fake-browser.desktop\n")
    return opened


def wait_for_lines(path, count, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists():
            lines = path.read_text().splitlines()
            if len(lines) >= count:
                return lines
        time.sleep(0.05)
    raise AssertionError(f"{path} did not get {count} line(s)")


# Elements whose content is wider than their box, among the given ones; for table cells, a
# badge reaching past the cell's content box (where the cell cuts it off with an ellipsis), or
# in the last column a button reaching past the padding (where that cell clips).
CUT_OFF = r"""
const cut = [];
for (const e of document.querySelectorAll(arguments[0])) {
  if (e.getClientRects().length === 0) continue;
  if (e.scrollWidth > e.clientWidth + 1) cut.push((e.id || e.className || e.tagName) + ' ' + e.textContent);
}
for (const td of document.querySelectorAll(arguments[1])) {
  const child = td.firstElementChild;
  if (!child) continue;
  const r = td.getBoundingClientRect(), c = child.getBoundingClientRect(), s = getComputedStyle(td);
  const inset = td.matches(':last-child') ? [0, 0] : [parseFloat(s.paddingLeft), parseFloat(s.paddingRight)];
  const left = r.left + inset[0], right = r.right - inset[1];
  if (c.left < left - 1 || c.right > right + 1) cut.push('cell ' + child.textContent);
}
return cut;
"""


def pixels(path_or_bytes):
    """(width, height, RGBA rows without padding) as gdk-pixbuf decodes the image."""
    if isinstance(path_or_bytes, bytes):
        loader = GdkPixbuf.PixbufLoader()
        loader.write(path_or_bytes)
        loader.close()
        pixbuf = loader.get_pixbuf()
    else:
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(path_or_bytes))
    if not pixbuf.get_has_alpha():
        pixbuf = pixbuf.add_alpha(False, 0, 0, 0)
    data = pixbuf.get_pixels()
    stride, width, height = pixbuf.get_rowstride(), pixbuf.get_width(), pixbuf.get_height()
    return width, height, b"".join(data[y * stride:y * stride + width * 4] for y in range(height))
