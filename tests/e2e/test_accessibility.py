"""Accessibility of the real page: axe-core over every view in every language."""

from accessibility import VIEWS, describe, load_axe, rows_in_every_state, run_axe, run_text_rules
from upload_service import service_app, upload_server, upload_server_process  # noqa: F401 (fixtures)


def test_axe_finds_nothing_serious_in_any_view_or_language(service_app, upload_server, tmp_path):
    app = service_app
    rows_in_every_state(app, upload_server, tmp_path / "pics")
    languages = app.execute("return LANGUAGES.map((l) => l.code);")
    assert len(languages) == 95
    load_axe(app)

    # Every rule: the main view without thumbnails, then every view with them, in English and
    # in a right-to-left language.
    found, runs = run_axe(app, VIEWS[:1], ["en", "ar"])
    assert app.execute("document.getElementById('showThumbToggle').click(); return showThumbnails;")
    more, more_runs = run_axe(app, VIEWS, ["en", "ar"])
    assert found + more == [], describe(found + more)
    assert (runs, more_runs) == (2, 2 * len(VIEWS))

    # The rules that depend on the texts, in every language.
    found, runs = run_text_rules(app, VIEWS, languages)
    assert found == [], describe(found)
    assert runs == 2 * 95
