"""Accessibility of the real page: axe-core over every view in every language."""

import pytest

from accessibility import HISTORY_UNAVAILABLE, VIEWS, describe, load_axe, rows_in_every_state, run_axe, run_text_rules
from conftest import Home
from upload_service import make_images, proxy_env, upload_server, upload_server_process  # noqa: F401 (fixtures)


def languages_of(app):
    languages = app.execute("return LANGUAGES.map((l) => l.code);")
    assert len(languages) == 95
    return languages


RESTORE_SHOWN = "return !document.getElementById('restoreBar').classList.contains('hidden');"


def test_axe_finds_nothing_serious_in_any_view_or_language(launch, upload_server, tmp_path):
    # A window that closed with a row in its table: the next start offers to bring it back, in a
    # banner above the table that stays while the views are checked.
    first = launch()
    assert first.invoke("session_rows", {"add": [str(p) for p in make_images(tmp_path / "last", ["last.png"])]})[0]
    first.close()
    app = launch(home=first.home, env=proxy_env(upload_server))
    app.wait_for(RESTORE_SHOWN)

    rows_in_every_state(app, upload_server, tmp_path / "pics")
    languages = languages_of(app)
    load_axe(app)

    # Every rule: the main view without thumbnails, then every view with them, in English and
    # in a right-to-left language.
    found, runs = run_axe(app, VIEWS[:1], ["en", "ar"])
    assert app.execute("document.getElementById('showThumbToggle').click(); return showThumbnails;")
    more, more_runs = run_axe(app, VIEWS, ["en", "ar"])
    assert found + more == [], describe(found + more)
    assert (runs, more_runs) == (2, 2 * len(VIEWS))

    # The rules that depend on the texts, in every language, each view on its own.
    found, runs = run_text_rules(app, VIEWS, languages)
    assert found == [], describe(found)
    assert runs == 95 * sum(1 for view in VIEWS if view.get("texts", True))
    assert app.execute(RESTORE_SHOWN)


def test_axe_over_the_notice_that_history_is_off(launch, tmp_path):
    # A folder where the history's file should be: the store cannot be opened.
    home = Home(tmp_path / "user")
    (home.data_home / "com.tolva.uploader" / "history.sqlite3").mkdir(parents=True)
    app = launch(home=home)
    app.wait_for("return document.querySelector(arguments[0]) !== null;", HISTORY_UNAVAILABLE["ready"])
    load_axe(app)
    found, runs = run_axe(app, [HISTORY_UNAVAILABLE], ["en", "ar"])
    assert found == [], describe(found)
    assert runs == 2
    found, runs = run_text_rules(app, [HISTORY_UNAVAILABLE], languages_of(app))
    assert found == [], describe(found)
    assert runs == 95


# The desktop's theme chooses the page's palette (as the web view reports prefers-color-scheme);
# each palette is checked over every view, with every row state, thumbnails and the restore offer
# showing: all rules in English and Arabic, contrast in every language.
@pytest.mark.parametrize("theme, dark, page", [
    ("Adwaita", False, "rgb(245, 247, 250)"),
    ("Adwaita:dark", True, "rgb(17, 24, 39)"),
])
def test_axe_over_each_palette_of_the_desktops_theme(launch, upload_server, tmp_path, theme, dark, page):
    first = launch(env={"GTK_THEME": theme})
    assert first.invoke("session_rows", {"add": [str(p) for p in make_images(tmp_path / "last", ["last.png"])]})[0]
    first.close()
    app = launch(home=first.home, env={**proxy_env(upload_server), "GTK_THEME": theme})
    app.wait_for(RESTORE_SHOWN)
    colours = app.execute(
        "const s = (e) => getComputedStyle(e);"
        "return {dark: matchMedia('(prefers-color-scheme: dark)').matches,"
        " scheme: s(document.documentElement).colorScheme, page: s(document.body).backgroundColor,"
        " text: s(document.body).color, field: s(document.getElementById('formatSelect')).backgroundColor};")
    assert colours["dark"] is dark and colours["scheme"] == "light dark"
    assert colours["page"] == page
    # Text and fields take the palette too, not only the page behind them.
    assert (colours["text"], colours["field"]) == (
        ("rgb(229, 231, 235)", "rgb(31, 41, 55)") if dark else ("rgb(31, 41, 55)", "rgb(255, 255, 255)"))

    rows_in_every_state(app, upload_server, tmp_path / "pics")
    assert app.execute("document.getElementById('showThumbToggle').click(); return showThumbnails;")
    load_axe(app)
    found, runs = run_axe(app, VIEWS, ["en", "ar"])
    assert found == [], describe(found)
    assert runs == 2 * len(VIEWS)
    found, runs = run_text_rules(app, VIEWS, languages_of(app), rules=["color-contrast"])
    assert found == [], describe(found)
    assert runs == 95 * sum(1 for view in VIEWS if view.get("texts", True))
