"""Accounts in the real program: the selector and notice, the dialog's form and list, the
allow-list, config tokens through the clipboard, the service pages, and API keys held in
the Secret Service rather than in the web view's files."""

import base64
import json

from page_helpers import (API_URL, GUEST_ID, add_account, alerts, capture_alerts, clipboard_text,
                          fill_site_form, files_containing, hidden, install_fake_browser,
                          key_in_store, key_store_settled, site_list, site_options, stored,
                          toast_text, wait_for_lines, wait_toast)


def sites_in_storage(app):
    return json.loads(stored(app, "tolva_sites_v1") or "[]")


def test_a_stored_active_id_that_names_no_account_means_the_guest(app):
    app.execute("localStorage.setItem('tolva_sites_v1', JSON.stringify([{id: 'a', name: 'A',"
                " apiUrl: arguments[0], albumId: ''}]));"
                "localStorage.setItem('tolva_active_site_v1', 'gone');", API_URL)
    app.session.refresh()
    app.wait_until_loaded()
    assert site_options(app) == [[GUEST_ID, "Guest Account", True], ["a", "A", False]]
    assert not hidden(app, "guestNoticeBar")
    assert app.execute("return getActiveSite();") == {"id": GUEST_ID, "name": "Guest Account",
                                                     "isGuest": True}


def test_add_edit_delete_and_the_active_account(app):
    first = add_account(app, "First", api_key="key-first")
    assert site_options(app) == [[GUEST_ID, "Guest Account", False], [first, "First", True]]
    assert hidden(app, "guestNoticeBar")
    assert app.execute("return [editSiteId.value, siteName.value, siteApiUrl.value, siteApiKey.value];") == [
        "", "", "", ""]
    assert not hidden(app, "siteModal"), "the dialog stays open after a save"
    second = add_account(app, "Second", api_url="https://up.tolvaimg.example:8443/api/1/upload",
                         api_key="key-second", album="alb")
    assert [s["id"] for s in sites_in_storage(app)] == [first, second]
    assert stored(app, "tolva_active_site_v1") == second
    assert site_list(app) == [
        ["Guest Account", "Built-in default account (API settings hidden & read-only)", False],
        ["First", API_URL, True],
        ["Second", "https://up.tolvaimg.example:8443/api/1/upload", True]]

    # A new account saved without asking for it leaves the active one.
    add_account(app, "Spare", api_key="key-spare", use=False)
    assert stored(app, "tolva_active_site_v1") == second
    spare = app.execute("return sites.find((s) => s.name === 'Spare').id;")
    app.find(f"#siteList [data-del='{spare}']").click()
    app.find("#confirmSiteDeleteBtn").click()

    # Edit keeps the id and the place; the saved account becomes active as asked.
    app.find(f"#siteList [data-edit='{first}']").click()
    app.wait_for("return editSiteId.value === arguments[0];", first)
    assert app.execute("return [siteName.value, siteApiUrl.value, siteApiKey.value, siteAlbumId.value];") == [
        "First", API_URL, "key-first", ""]
    fill_site_form(app, "  First renamed  ", "  " + API_URL + "  ", " key-first-2 ", " 7 ")
    assert app.execute("return siteUseNow.checked;") is False, "First is not the active account"
    app.find("#siteUseNow").click()
    app.find("#saveSiteBtn").click()
    wait_toast(app, "Account configuration saved")
    assert sites_in_storage(app) == [
        {"id": first, "name": "First renamed", "apiUrl": API_URL, "albumId": "7"},
        {"id": second, "name": "Second", "apiUrl": "https://up.tolvaimg.example:8443/api/1/upload",
         "albumId": "alb"}]
    assert stored(app, "tolva_active_site_v1") == first
    assert key_in_store(first) == "key-first-2"

    # "New" empties the form; an account loaded for editing stays loaded when the dialog reopens.
    # The form's heading says what it edits.
    assert app.execute("return document.getElementById('siteFormTitle').textContent;") == "New account"
    app.find(f"#siteList [data-edit='{second}']").click()
    app.wait_for("return editSiteId.value === arguments[0];", second)
    assert app.execute("return document.getElementById('siteFormTitle').textContent;") == "Edit account: Second"
    app.find("[data-edit-guest]").click()
    assert app.execute("return document.getElementById('siteFormTitle').textContent;") == "Edit account: Guest Account"
    app.find(f"#siteList [data-edit='{second}']").click()
    app.wait_for("return editSiteId.value === arguments[0];", second)
    app.find("#closeModalBtn").click()
    assert hidden(app, "siteModal")
    app.find("#manageSitesBtn").click()
    assert app.execute("return editSiteId.value;") == second
    app.find("#resetFormBtn").click()
    assert app.execute("return [editSiteId.value, siteName.value, siteApiKey.value];") == ["", "", ""]
    assert app.execute("return document.getElementById('siteFormTitle').textContent;") == "New account"

    # The selector persists its choice.
    app.execute("siteSelect.value = arguments[0]; siteSelect.dispatchEvent(new Event('change'));", second)
    assert stored(app, "tolva_active_site_v1") == second

    # Delete asks first, naming the account; Cancel (or Escape) keeps it and its key.
    for close in ("#cancelSiteDeleteBtn", None):
        app.find(f"#siteList [data-del='{first}']").click()
        assert not hidden(app, "siteDeleteModal")
        assert app.execute("return siteDeleteDesc.textContent;") == (
            "Delete the account “First renamed” and its API key? This cannot be undone.")
        assert app.execute("return document.activeElement.id;") == "cancelSiteDeleteBtn"
        if close:
            app.find(close).click()
        else:
            app.execute("document.activeElement.dispatchEvent(new KeyboardEvent('keydown',"
                        " {key: 'Escape', bubbles: true}));")
        assert hidden(app, "siteDeleteModal") and not hidden(app, "siteModal")
        assert [s["id"] for s in sites_in_storage(app)] == [first, second]
    key_store_settled(app)
    assert key_in_store(first) == "key-first-2"

    # Deleting another account leaves the active one; deleting the active one gives the guest.
    app.find(f"#siteList [data-del='{first}']").click()
    app.find("#confirmSiteDeleteBtn").click()
    assert hidden(app, "siteDeleteModal")
    assert stored(app, "tolva_active_site_v1") == second
    assert [s["id"] for s in sites_in_storage(app)] == [second]
    key_store_settled(app)
    assert key_in_store(first) is None
    app.find(f"#siteList [data-del='{second}']").click()
    app.find("#confirmSiteDeleteBtn").click()
    assert stored(app, "tolva_active_site_v1") == GUEST_ID
    assert site_options(app) == [[GUEST_ID, "Guest Account", True]]
    assert not hidden(app, "guestNoticeBar")
    assert sites_in_storage(app) == []


def test_the_form_checks_fields_and_the_allow_list(app):
    capture_alerts(app)
    app.find("#manageSitesBtn").click()
    # The form's own test: required fields and an absolute URL.
    # Each refused field says why beside it (and is marked invalid), in the page's language.
    hosts = ("Use an API URL on tolva.example, tolvaimg.example, tolvapic.example, tolvacdn.example,"
             " tolva-upload.example, or tolvahost.example.")
    for name, url, key, field, message in (
            ("", API_URL, "k", "siteName", "Fill in this field."),
            ("n", "", "k", "siteApiUrl", "Fill in this field."),
            ("n", API_URL, "", "siteApiKey", "Fill in this field."),
            ("n", "tolva.example/api", "k", "siteApiUrl", hosts),
            ("n", API_URL, "   ", "siteApiKey", "Fill in this field.")):
        fill_site_form(app, name, url, key)
        app.find("#saveSiteBtn").click()
        assert app.execute(
            "const f = document.getElementById(arguments[0]), p = document.getElementById(arguments[0] + 'Problem');"
            "return [p.textContent, p.getClientRects().length > 0, f.getAttribute('aria-invalid'),"
            "        f.getAttribute('aria-describedby').split(' ')[0],"
            "        Array.from(document.querySelectorAll('.field-problem')).filter((e) => e.textContent).length];",
            field) == [message, True, "true", field + "Problem", 1], (name, url, key)
        assert stored(app, "tolva_sites_v1") is None
    # Typing in the field takes its message away.
    app.find("#siteApiKey").send_keys("k")
    assert app.execute("return [siteApiKeyProblem.textContent, siteApiKey.hasAttribute('aria-invalid')];") == ["", False]
    assert alerts(app) == []

    refused = ["https://tolva.example.evil.test/api/1/upload", "https://eviltolva.example/api",
               "ftp://tolva.example/api/1/upload", "https://evil.test/?tolva.example"]
    for url in refused:
        fill_site_form(app, "n", url, "k")
        app.find("#saveSiteBtn").click()
        assert app.execute("return siteApiUrl.value;") == url, "the typed text stays"
        assert app.execute("return siteApiUrlProblem.textContent;") == hosts
    assert alerts(app) == []
    assert stored(app, "tolva_sites_v1") is None

    accepted = ["https://a.b.TOLVACDN.example:9000/x/y?z#w", "http://tolva-upload.example/api/1/upload"]
    for url in accepted:
        add_account(app, "ok", api_url=url, api_key="k")
    assert [s["apiUrl"] for s in sites_in_storage(app)] == accepted

    # A name of blanks passes the form's test and is saved as the empty text.
    blank = add_account(app, "   ", api_key="k")
    assert sites_in_storage(app)[-1] == {"id": blank, "name": "", "apiUrl": API_URL, "albumId": ""}
    assert alerts(app) == []


def test_token_export_then_import_gives_a_second_account(app):
    app.find("#manageSitesBtn").click()
    app.find("#exportTokenBtn").click()
    wait_toast(app, "Built-in guest account configuration cannot be exported")

    original = add_account(app, "Mine ü", api_key="key-ü-1", album="a1")
    app.find("#exportTokenBtn").click()
    wait_toast(app, "Account config token copied")
    token = clipboard_text(app)
    assert json.loads(base64.b64decode(token)) == {
        "name": "Mine ü", "apiUrl": API_URL, "apiKey": "key-ü-1", "albumId": "a1"}

    app.find("#configTokenInput").send_keys("  " + token + "  ")
    app.find("#importTokenBtn").click()
    wait_toast(app, "Config token imported")
    sites = sites_in_storage(app)
    assert len(sites) == 2
    imported = sites[1]["id"]
    assert imported != original
    assert sites[1] == {"id": imported, "name": "Mine ü", "apiUrl": API_URL, "albumId": "a1"}
    assert stored(app, "tolva_active_site_v1") == imported
    assert app.execute("return configTokenInput.value;") == ""
    assert app.execute("return getActiveSite().apiKey;") == "key-ü-1"
    key_store_settled(app)
    assert key_in_store(imported) == "key-ü-1"


def b64(text):
    return base64.b64encode(text.encode()).decode()


def import_token(app, token):
    app.execute("configTokenInput.value = arguments[0]; document.getElementById('toast').classList.add('hidden');", token)
    app.find("#importTokenBtn").click()
    return toast_text(app)


def test_token_edge_cases(app):
    capture_alerts(app)
    app.find("#manageSitesBtn").click()
    one_pad = b64('{"apiUrl":"https://tolva.example/api/1/upload","apiKey":"kkk"}')
    two_pad = b64('{"name":"","apiUrl":"https://tolva.example/api/1/upload","apiKey":"kkkk"}')
    assert one_pad.endswith("=") and two_pad.endswith("==")
    invalid = [
        two_pad[:-1],                                   # a single "=" where two are needed
        "not base64 at all!",
        base64.b64encode(b'{"apiUrl":"https://tolva.example/","apiKey":"k\xff"}').decode(),
        b64('["https://tolva.example/", "k"]'),
        b64("null"),
        b64('{"name":"n","apiUrl":"https://tolva.example/api/1/upload"}'),
        b64('{"apiUrl":"https://tolva.example/api/1/upload","apiKey":""}'),
    ]
    for token in invalid:
        assert import_token(app, token) == "Invalid config token format", token
        assert app.execute("return configTokenInput.value;") == token
    assert import_token(app, "   ") is None
    assert sites_in_storage(app) == []

    foreign = b64('{"apiUrl":"https://tolva.example.evil.test/api","apiKey":"k"}')
    assert import_token(app, foreign) is None
    assert alerts(app) == []
    assert app.execute("return [configTokenProblem.textContent, configTokenInput.getAttribute('aria-invalid')];") == [
        "Use an API URL on tolva.example, tolvaimg.example, tolvapic.example, tolvacdn.example,"
        " tolva-upload.example, or tolvahost.example.", "true"]
    assert app.execute("return configTokenInput.value;") == foreign

    # Missing "=" is accepted; a token without a name gets the default name.
    assert import_token(app, one_pad.rstrip("=")) == "Config token imported"
    assert import_token(app, two_pad.rstrip("=")) == "Config token imported"
    assert [s["name"] for s in sites_in_storage(app)] == ["Imported Account", "Imported Account"]
    app.execute("applyLanguage('de');")
    assert [s["name"] for s in sites_in_storage(app)] == ["Imported Account", "Imported Account"]


def test_keys_live_in_the_key_store_and_never_in_the_web_views_files(launch):
    app = launch()
    secret = "s3cr3t-key-8c1f2e"
    marker = "MarkerAccount7d2a"
    account = add_account(app, marker, api_key=secret)
    key_store_settled(app)
    assert key_in_store(account) == secret
    assert app.invoke("key_store_get", {"accountId": account}) == (True, secret)
    home = app.home
    log = app.log_path
    app.close()
    # The web view's storage was written (the marker is there) but holds no key.
    assert files_containing(home.root, marker, skip={log}) != []
    assert files_containing(home.root, secret, skip={log}) == []

    # At the next start the key comes back from the key store.
    again = launch(home=home)
    again.execute("siteSelect.value = arguments[0]; siteSelect.dispatchEvent(new Event('change'));", account)
    again.wait_for("return getActiveSite().apiKey === arguments[0];", secret)
    again.find("#manageSitesBtn").click()
    again.find(f"#siteList [data-edit='{account}']").click()
    again.wait_for("return siteApiKey.value === arguments[0];", secret)


def test_a_list_with_keys_is_moved_to_the_key_store_and_a_missing_key_shows_empty(app):
    app.execute(
        "localStorage.setItem('tolva_sites_v1', JSON.stringify(["
        "  {id: 'legacy-1', name: 'Old', apiUrl: arguments[0], apiKey: 'old-key-1', albumId: ''},"
        "  {id: 'keyless-2', name: 'NoKey', apiUrl: arguments[0], albumId: ''}]));"
        "localStorage.setItem('tolva_active_site_v1', 'legacy-1');", API_URL)
    app.session.refresh()
    app.wait_until_loaded()
    app.wait_for("return !(localStorage.getItem('tolva_sites_v1') || '').includes('apiKey');")
    assert sites_in_storage(app) == [
        {"id": "legacy-1", "name": "Old", "apiUrl": API_URL, "albumId": ""},
        {"id": "keyless-2", "name": "NoKey", "apiUrl": API_URL, "albumId": ""}]
    assert key_in_store("legacy-1") == "old-key-1"
    assert app.execute("return getActiveSite().apiKey;") == "old-key-1"

    # The account whose key is not in the store: an empty key field, and a save needs one.
    app.find("#manageSitesBtn").click()
    app.find("#siteList [data-edit='keyless-2']").click()
    app.wait_for("return editSiteId.value === 'keyless-2';")
    assert app.execute("return siteApiKey.value;") == ""
    app.find("#saveSiteBtn").click()
    assert app.execute("return siteForm.checkValidity();") is False
    app.find("#siteApiKey").send_keys("new-key-2")
    app.find("#saveSiteBtn").click()
    wait_toast(app, "Account configuration saved")
    key_store_settled(app)
    assert key_in_store("keyless-2") == "new-key-2"


def test_home_and_plans_pages_open_in_the_browser(app):
    opened = install_fake_browser(app)
    app.find("#brandHomeBtn").click()
    assert wait_for_lines(opened, 1) == ["https://tolva.example/"]
    app.find("#buyPlanBtn").click()
    assert wait_for_lines(opened, 2)[1] == "https://tolva.example/page/plans"
    app.execute("document.getElementById('brandHomeBtn').focus();")
    app.find("#brandHomeBtn").send_keys("\ue007")  # Enter
    assert wait_for_lines(opened, 3)[2] == "https://tolva.example/"


EXPIRIES = ("return Array.from(document.getElementById(arguments[0]).options,"
            " (o) => [o.value, o.textContent]);")


def test_the_guest_expiry_choices_end_at_the_guest_limit(app):
    # The guest is active: the line above the table offers no "Never" and nothing past 3 months.
    line = app.execute(EXPIRIES, "batchExpirySelect")
    assert line[0] == ["", "Account default"] and line[-1] == ["P3M", "3 months"]
    assert "never" not in [v for v, _ in line]
    # The guest's own form: no expiry asked is the limit itself, named so.
    app.find("#manageSitesBtn").click()
    app.find("[data-edit-guest]").click()
    form = app.execute(EXPIRIES, "optExpirySelect")
    assert form[0] == ["", "3 months"] and form[-1] == ["P2M", "2 months"]
    assert "Never" not in [text for _, text in form]
    # An account's form and line go on to "Never" and a year.
    app.find("#resetFormBtn").click()
    assert app.execute(EXPIRIES, "optExpirySelect")[0] == ["", "Never"]
    assert app.execute(EXPIRIES, "optExpirySelect")[-1] == ["P1Y", "1 year"]
    add_account(app, "Work")
    line = app.execute(EXPIRIES, "batchExpirySelect")
    assert line[:2] == [["", "Account default"], ["never", "Never"]] and line[-1] == ["P1Y", "1 year"]
