"""Languages in the real program: detection from the system's languages, the stored
choice, applying a right-to-left language, and the language picker."""

import pytest

from page_helpers import GUEST_ID, hidden, settle, shot, site_list, site_options


def system_languages(language):
    """An environment whose GLib language list starts with `language`."""
    return {"LANGUAGE": language, "LC_ALL": "", "LC_MESSAGES": "", "LANG": "C.UTF-8"}


# GLib locale names (as LANGUAGE holds them) and the page language they give.
DETECTION_CASES = [
    ("en_US.UTF-8", "en"),
    ("pt_PT", "pt"),
    ("pt_BR", "pt-BR"),
    ("zh_HK", "zh-TW"),
    ("zh_SG", "zh-CN"),
    ("zh", "zh-CN"),
    ("de_AT.UTF-8@euro", "de"),
    ("es_MX", "es-MX"),
    ("xx_YY", "en"),
]


@pytest.mark.parametrize("language, expected", DETECTION_CASES)
def test_first_start_detects_the_system_language(launch, language, expected):
    app = launch(env=system_languages(language))
    assert app.execute("return document.documentElement.lang;") == expected
    assert app.execute("return localStorage.getItem('tolva_lang_v1');") == expected


def test_the_web_view_sees_only_the_first_language_and_lists_are_read_in_order(launch):
    app = launch(env=system_languages("xx_YY:fr_CA:de"))
    # WebKitGTK hands scripts only the head of the system's list ...
    assert app.execute("return navigator.languages;") == ["xx-YY"]
    assert app.execute("return document.documentElement.lang;") == "en"
    # ... so lists are checked on the page's own detection, in this web view.
    cases = [(["xx", "fr-CA"], "fr"), (["", " ", "ja_JP"], "ja"), (["xx", "yy"], "en"),
             (["de_AT", "fr"], "de"), (["zh-Hans-CN"], "zh-CN")]
    for languages, expected in cases:
        assert app.execute("return detectSystemLanguage(arguments[0]);", languages) == expected


def test_the_stored_language_wins_at_later_starts(launch):
    first = launch(env=system_languages("de_DE"))
    assert first.execute("return document.documentElement.lang;") == "de"
    first.close()
    again = launch(env=system_languages("fr_FR"), home=first.home)
    assert again.execute("return document.documentElement.lang;") == "de"
    again.execute("localStorage.setItem('tolva_lang_v1', 'DE');")
    again.close()
    # A stored value that names no dictionary is detected over and overwritten.
    third = launch(env=system_languages("fr_FR"), home=first.home)
    assert third.execute("return [document.documentElement.lang, localStorage.getItem('tolva_lang_v1')];") == ["fr", "fr"]


def test_applying_arabic_mirrors_the_page_and_keeps_left_to_right_text(app):
    app.execute("applyLanguage('ar');")
    state = app.execute(
        "const d = document.documentElement;"
        "const ar = I18N_LOCALES.ar || I18N_LOCALES.en;"
        "return {lang: d.lang, dir: d.dir, stored: localStorage.getItem('tolva_lang_v1'),"
        "  name: document.getElementById('currentLangName').textContent,"
        "  title: document.title, expectGuest: ar.guestAccountName, expectStats: ar.waitingUpload,"
        "  stats: document.getElementById('statsText').textContent,"
        "  select: document.querySelector('label[for=siteSelect]').textContent,"
        "  expectSelect: ar.currentSite};")
    assert (state["lang"], state["dir"], state["stored"]) == ("ar", "rtl", "ar")
    assert state["name"] == "العربية"
    assert state["title"] == "Tolva Uploader"
    assert state["stats"] == state["expectStats"]
    assert state["select"] == state["expectSelect"]
    assert site_options(app) == [[GUEST_ID, state["expectGuest"], True]]
    assert site_list(app)[0][0] == state["expectGuest"]

    geometry = app.execute(
        "const r = (id) => document.getElementById(id).getBoundingClientRect();"
        "showToast('x');"
        "const brand = getComputedStyle(document.getElementById('brandHomeBtn'));"
        "const url = getComputedStyle(document.getElementById('siteApiUrl'));"
        "return {toastLeft: Math.round(r('toast').left), toastRight: Math.round(window.innerWidth - r('toast').right),"
        "  retry: Math.round(r('retryFailedBtn').left), stats: Math.round(r('statsText').left),"
        "  brandLeft: brand.borderLeftWidth, brandRight: brand.borderRightWidth,"
        "  urlDir: url.direction, urlAlign: url.textAlign,"
        "  langBtn: Math.round(r('langBtn').left), logo: Math.round(r('brandHomeBtn').left)};")
    assert geometry["toastLeft"] == 16
    assert geometry["retry"] < geometry["stats"], "Retry Failed and Clear move to the left"
    assert (geometry["brandLeft"], geometry["brandRight"]) == ("1px", "0px")
    assert (geometry["urlDir"], geometry["urlAlign"]) == ("ltr", "left")
    assert geometry["langBtn"] < geometry["logo"]
    app.execute("document.getElementById('toast').classList.add('hidden');")
    shot(app, "page-main-ar")
    app.find("#manageSitesBtn").click()
    shot(app, "dialog-siteModal-ar")

    app.execute("applyLanguage('xx');")
    assert app.execute("return [document.documentElement.lang, document.documentElement.dir,"
                       " localStorage.getItem('tolva_lang_v1')];") == ["en", "ltr", "en"]


def grid(app):
    return app.execute(
        "return Array.from(document.querySelectorAll('#langGrid .lang-item')).map((b) => b.dataset.lang);")


def search(app, text):
    field = app.find("#langSearchInput")
    field.clear()
    if text:
        field.send_keys(text)
    return grid(app)


def test_picker_filters_chooses_and_closes(app):
    app.find("#langBtn").click()
    app.wait_for("return document.activeElement === document.getElementById('langSearchInput');")
    assert len(grid(app)) == 95
    assert app.execute("return document.querySelector('#langGrid .active').dataset.lang;") == "en"
    assert search(app, "ja") == ["ja", "az", "gu", "jv", "pa"]
    assert search(app, "  ZH ") == ["zh-CN", "zh-TW"]
    assert search(app, "中文") == ["zh-CN", "zh-TW"]
    assert search(app, "xyz") == []
    assert not hidden(app, "langEmpty")
    assert app.execute("return document.getElementById('langEmpty').textContent;") == "No matching language found"
    assert search(app, "deu") == ["de"]
    assert hidden(app, "langEmpty")
    first_line = app.execute("const b = document.querySelector('#langGrid .lang-item');"
                             "return [b.querySelector('.lang-native').textContent, b.querySelector('.lang-sub').textContent];")
    assert first_line == ["Deutsch", "German (de)"]

    # A click on the second line of the button chooses too.
    app.find("#langGrid .lang-item .lang-sub").click()
    assert hidden(app, "langModal")
    assert app.execute("return [document.documentElement.lang, currentLangName.textContent];") == ["de", "Deutsch"]

    app.find("#langBtn").click()
    assert app.execute("return langSearchInput.value;") == ""
    assert len(grid(app)) == 95
    assert app.execute("return Array.from(document.querySelectorAll('#langGrid .active')).map((b) => b.dataset.lang);") == ["de"]

    # Closing: the backdrop and the close button; a click inside the card does not close.
    app.execute("document.querySelector('#langModal .modal-card').click();")
    assert not hidden(app, "langModal")
    app.execute("document.getElementById('langModal').dispatchEvent(new MouseEvent('click', {bubbles: true}));")
    assert hidden(app, "langModal")
    app.find("#langBtn").click()
    app.find("#closeLangModalBtn").click()
    assert hidden(app, "langModal")
    assert app.execute("return document.documentElement.lang;") == "de"


def test_statistics_numbers_are_plain_digits_in_every_language(app):
    # A stand-in task list of 1234 tasks: 1200 successes, 34 failures.
    texts = app.execute(
        "tasks = Array.from({length: 1234}, (_, i) => ({status: i < 1200 ? 'ok' : 'err'}));"
        "const out = {};"
        "for (const code of Object.keys(I18N_LOCALES)) { applyLanguage(code); out[code] = statsText.textContent; }"
        "tasks = []; applyLanguage('en'); return out;")
    assert len(texts) >= 2
    for code, text in texts.items():
        digits = [part for part in __import__("re").findall(r"\d+", text)]
        assert digits == ["1234", "1200", "34"], (code, text)


def test_placeholders_and_translated_texts_follow_the_language(app):
    app.execute("applyLanguage('de');")
    state = app.execute(
        "const de = I18N_LOCALES.de;"
        "return [siteName.placeholder === de.siteNamePlaceholder,"
        "  langSearchInput.placeholder === de.langSearchPlaceholder,"
        "  siteApiUrl.placeholder, document.querySelector('[data-i18n=siteApiKeyHelp]').textContent === de.siteApiKeyHelp,"
        "  manageSitesBtn.textContent === de.manageSites, closeModalBtn.textContent,"
        "  closeModalBtn.getAttribute('aria-label'), langBtn.title, langBtn.getAttribute('aria-label')];")
    # The close buttons show a symbol and are named in the language; the language button's
    # name is the language it shows (a name of its own would not contain that text).
    assert state == [True, True, "https://tolva.example/api/1/upload", True, True, "\u2715",
                     "Schließen", "Sprache auswählen", None]
    settle(app)
