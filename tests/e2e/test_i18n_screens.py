"""The main window and the account dialog in Arabic, Hebrew, Japanese, German and Hindi, with
real upload rows in three states: the language is chosen in the picker, the page is checked for
direction, language, its own texts and nothing cut off, and each view is kept as a screenshot
(artifacts/i18n-main-CODE.png, artifacts/i18n-accounts-CODE.png)."""

import pytest

from page_helpers import CUT_OFF, hidden, settle
from upload_service import add_account, failure, make_images
# The loopback image service and the program that uploads to it.
from upload_service import service_app, upload_server, upload_server_process  # noqa: F401

LANGUAGES = [("ar", True), ("he", True), ("ja", False), ("de", False), ("hi", False)]

# [key, shown text] of the shown elements, among the given ones, that name their text by key.
SHOWN_TEXTS = r"""
return Array.from(document.querySelectorAll(arguments[0]))
  .filter((e) => e.getClientRects().length > 0 && e.tagName !== 'OPTION' && e.id !== 'statsText')
  .map((e) => [e.getAttribute('data-i18n'), e.textContent]);
"""


def rows_in_three_states(app, upload_server, tmp_path):
    """An account on the loopback service and three dropped images: one uploaded, one refused
    by the service, one still uploading (its request held)."""
    upload_server.rules([
        {"path": "/api/1/upload", "file": "2-refused.png", "status": 400,
         "body": failure("Duplicated upload")},
        {"path": "/api/1/upload", "file": "3-held.png", "action": "hold"},
    ])
    add_account(app, "Main")
    app.drop(make_images(tmp_path / "pics", ["1-done.png", "2-refused.png", "3-held.png"]))
    app.wait_for("return document.querySelectorAll('#resultBody .badge-ok').length === 1 &&"
                 " document.querySelectorAll('#resultBody .badge-err').length === 1 &&"
                 " document.querySelectorAll('#resultBody .badge-ing').length === 1;", timeout=30)
    upload_server.wait_held(1)


def choose_language(app, code):
    # The toasts of the uploads sit over the language button until they go.
    app.wait_for("return document.getElementById('toast').classList.contains('hidden');", timeout=5)
    app.find("#langBtn").click()
    app.wait_for("return !document.getElementById('langModal').classList.contains('hidden');")
    app.find(f"#langGrid .lang-item[data-lang='{code}']").click()
    app.wait_for("return document.getElementById('langModal').classList.contains('hidden');")
    settle(app)


@pytest.mark.parametrize("code, rtl", LANGUAGES)
def test_main_window_and_account_dialog(service_app, upload_server, tmp_path, code, rtl):
    app = service_app
    rows_in_three_states(app, upload_server, tmp_path)
    choose_language(app, code)
    dictionary, english, entry = app.execute(
        "return [I18N_LOCALES[arguments[0]], I18N_LOCALES.en,"
        " I18N_LANGUAGES.find((l) => l.code === arguments[0])];", code)

    # The document's language and direction, the picker's name, the stored choice.
    assert app.execute("return [document.documentElement.lang, document.documentElement.dir,"
                       " document.getElementById('currentLangName').textContent,"
                       " localStorage.getItem('tolva_lang_v1'), document.title];") == [
        code, "rtl" if rtl else "ltr", entry["nativeName"], code,
        # The batch's rows finished of all, in the language, before the name.
        dictionary["titleProgress"].replace("{done}", "2").replace("{total}", "3")
        + " – Tolva Uploader"]
    # The layout mirrors: the logo at the start of the line, the language button at its end.
    brand, lang = app.execute(
        "return ['brandHomeBtn', 'langBtn'].map((id) => {"
        "  const r = document.getElementById(id).getBoundingClientRect();"
        "  return r.left + r.width / 2 > window.innerWidth / 2; });")
    assert (brand, lang) == ((True, False) if rtl else (False, True))

    # Every static text and every text the script built is this language's.
    shown = app.execute(SHOWN_TEXTS, "body > header [data-i18n], body > main [data-i18n]")
    assert shown and all(text == dictionary[key] for key, text in shown), shown
    badges = app.execute("return Array.from(document.querySelectorAll('#resultBody .badge'))"
                         ".map((b) => b.textContent);")
    # (The held upload has sent every byte: it awaits the service's answer.)
    assert badges == [dictionary["statusOk"], dictionary["statusErr"], dictionary["statusAwaiting"]]
    assert app.execute("return document.querySelector('#resultBody [data-copy]').textContent;") == \
        dictionary["copy"]
    assert app.execute("return document.getElementById('statsText').textContent;") == \
        dictionary["statsSummary"].replace("{total}", "3").replace("{ok}", "1").replace("{err}", "1")
    # None of the toolbar's or the top bar's buttons shows English (the texts differ in all
    # five languages).
    for key in ("manageSites", "upgradePlan", "selectFiles", "retryFailed", "clear",
                "copyVertical", "copyHorizontal", "copyCustom", "exportTxt"):
        assert dictionary[key] != english[key], key

    # Nothing cut off, and each row of the toolbar on one line as in English.
    assert app.execute(CUT_OFF, "header button, header label, .toolbar button, .toolbar label,"
                       " .toolbar select, .result-table th", "#resultBody td") == []
    # (On one line: every control's height overlaps every other's; the filter's label and menu are
    # centred beside the buttons.)
    assert app.execute(
        "return ['.actions', '.toolbar-top-actions'].map((s) => {"
        " const r = Array.from(document.querySelector(s).children).map((b) => b.getBoundingClientRect());"
        " return Math.max(...r.map((b) => b.top)) < Math.min(...r.map((b) => b.bottom)) ? 1 : 2; });"
    ) == [1, 1]
    app.screenshot(f"i18n-main-{code}")

    app.find("#manageSitesBtn").click()
    app.wait_for("return !document.getElementById('siteModal').classList.contains('hidden');")
    settle(app)
    shown = app.execute(SHOWN_TEXTS, "#siteModal [data-i18n]")
    assert ["siteModalTitle", dictionary["siteModalTitle"]] in shown
    assert all(text == dictionary[key] for key, text in shown), shown
    assert app.execute(
        "return Array.from(document.querySelectorAll('#siteModal [data-i18n-placeholder]'))"
        ".map((e) => e.placeholder === I18N_LOCALES[arguments[0]][e.getAttribute('data-i18n-placeholder')]);",
        code) == [True] * 5
    entries = app.execute(
        "return Array.from(document.querySelectorAll('#siteList .site-item-name'))"
        ".map((e) => e.textContent);")
    assert entries == [dictionary["guestAccountName"], "Main"]
    assert app.execute(CUT_OFF, "#siteModal button, #siteModal label, #siteModal h3,"
                       " #siteModal .site-item-name, #siteModal .site-item-sub", "none") == []
    app.screenshot(f"i18n-accounts-{code}")
    app.find("#closeModalBtn").click()
    assert hidden(app, "siteModal")
