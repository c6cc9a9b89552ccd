"""Failures in the user's language in the real program: an upload with no connection (a host name
that does not resolve, no proxy) told in Russian and again in Japanese after a change of
language, a file the service refuses as too large (HTTP 413) and the service's own message in
Arabic, each row keeping the technical text in its tooltip, and the summary's commonest reason
once the batch has ended. A rejected call carries its code through the bridge."""

from upload_service import (  # noqa: F401 (fixtures)
    API_URL, add_account, failure, make_images, rows, service_app, settle, upload_server,
    upload_server_process, wait_rows_settled)

NO_PROXY = {name: None for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                    "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY")}

# The sentence a dictionary gives for a key and values, as the page's t() makes it.
SAY = "return t(arguments[0], arguments[1]);"


def failure_summary(app):
    return app.execute("const e = document.getElementById('failureSummary');"
                       "return e.classList.contains('hidden') ? null : e.textContent;")


def test_offline_in_russian_then_japanese(launch, tmp_path):
    app = launch(env=NO_PROXY)
    app.execute("applyLanguage('ru');")
    add_account(app, "Main", API_URL)
    app.drop(make_images(tmp_path, ["offline.png"]))
    [row] = wait_rows_settled(app, 1, timeout=60)

    want = app.execute(SAY, "errOffline", {"host": "tolva.example"})
    assert want.startswith("Нет соединения с tolva.example.")
    assert row["status"] == app.execute("return t('statusErr');")
    assert row["detail"] == want
    # The whole sentence, then the text as the native half gave it.
    sentence, technical = row["title"].split("\n", 1)
    assert sentence == want
    assert technical.startswith("Network request failed: error sending request for url (" + API_URL + ")")
    assert "resolve" in technical and "tolva.example" in technical
    assert app.execute("return [tasks[0].errorCode, tasks[0].errorParams];") == [
        "network.resolve", {"host": "tolva.example", "attempts": 3}]
    assert failure_summary(app) == app.execute(
        "return t('failureSummary', {count: 1, reason: t('reasonOffline')});") == "Не удалось: 1, нет соединения"
    app.screenshot("failure-offline-ru")

    app.execute("applyLanguage('ja');")
    settle(app)
    [row] = rows(app)
    assert row["detail"] == app.execute(SAY, "errOffline", {"host": "tolva.example"}) == \
        "tolva.example に接続できません。ネットワークを確認してから再試行してください。"
    assert row["title"].split("\n", 1) == [row["detail"], technical]
    assert failure_summary(app) == "1 件失敗：接続なし"
    # Nothing of the row reads in Russian any more.
    assert not any("\u0400" <= ch <= "\u04ff" for ch in row["detail"] + row["status"])
    app.screenshot("failure-offline-ja")


def test_too_large_and_the_services_words_in_arabic(service_app, upload_server, tmp_path):
    app = service_app
    upload_server.rules([
        {"path": "/api/1/upload", "file": "big.png", "status": 413,
         "body": "<html><body><h1>413 Request Entity Too Large</h1></body></html>"},
        {"path": "/api/1/upload", "file": "twice.png", "status": 400,
         "body": failure("Duplicated upload")},
    ])
    app.execute("applyLanguage('ar');")
    add_account(app, "Main", API_URL)
    app.drop(make_images(tmp_path, ["big.png", "twice.png"]))
    got = {r["name"]: r for r in wait_rows_settled(app, 2)}

    big = got["big.png"]
    assert big["detail"] == app.execute(SAY, "errTooLarge", {}) == "رفضت الخدمة هذا الملف لأنه كبير جدًا."
    assert big["title"] == big["detail"] + "\nServer returned non-JSON response (HTTP 413)"
    twice = got["twice.png"]
    assert twice["detail"] == app.execute(SAY, "errServiceSaid", {"message": "Duplicated upload"}) == \
        "قالت الخدمة: Duplicated upload"
    assert twice["title"] == twice["detail"] + "\nDuplicated upload"
    # Right to left inside a cell that reads left to right for addresses; cut short, never spilled.
    assert app.execute(
        "return Array.from(document.querySelectorAll('#resultBody .detail-error'), (e) => {"
        "  const c = e.getBoundingClientRect(), td = e.parentElement.getBoundingClientRect();"
        "  return [getComputedStyle(e).direction, c.right <= td.right + 1 && c.left >= td.left - 1];"
        "});") == [["rtl", True], ["rtl", True]]
    # Two reasons, one each: the first met names the batch.
    assert failure_summary(app) == app.execute(
        "return t('failureSummary', {count: 2, reason: t('reasonTooLarge')});")
    # The exports keep the text as it came.
    assert app.execute("return tasks.map((t) => t.error);") == [
        "Server returned non-JSON response (HTTP 413)", "Duplicated upload"]
    app.screenshot("failure-413-ar")


def test_a_rejected_call_carries_its_code(service_app):
    app = service_app
    got = app.execute_async(
        "const done = arguments[arguments.length - 1];"
        "tolvaHost.invoke('export_txt', {path: 5, content: ''}).then("
        "  () => done(null),"
        "  (e) => done([e instanceof Error, e.message, e.errorCode, e.errorParams === undefined]));")
    assert got == [True, "invalid args `path` for command `export_txt`: invalid type: integer `5`, "
                   "expected a string", "args.invalid", True]
    got = app.execute_async(
        "const done = arguments[arguments.length - 1];"
        "tolvaHost.invoke('no_such_command', {}).catch((e) => done([e.message, e.errorCode]));")
    assert got == ["unknown command `no_such_command`", "command.unknown"]
