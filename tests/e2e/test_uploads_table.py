"""The upload table and queue in the real program: drops through the shell's drop handling,
uploads through the native command to the loopback Chevereto-style server."""

import json
import time

from upload_service import (  # noqa: F401 (fixtures)
    API_URL, OTHER_API_URL, add_account, answer, button_states, choose_account, failure,
    make_images, png_bytes, rows, service_app, settle, shot, stats_text, thumb_rules,
    toast_text, upload_server, upload_server_process, wait_rows_settled, wait_toast)

NO_NEW = "No new valid images found (JPG/PNG/GIF/WebP)"
ALL_BUTTONS = ("retryFailedBtn", "clearBtn", "copyVerticalBtn", "copyHorizontalBtn",
               "copyCustomBtn", "exportTxtBtn", "exportVerticalXlsxBtn", "exportHorizontalXlsxBtn")


def test_drop_natural_order_dedup_and_clear(service_app, upload_server, tmp_path):
    app = service_app
    add_account(app, "Main", API_URL)
    pics = tmp_path / "pics"
    make_images(pics, ["img10.png", "img2.png", "Img1.png", "sub/a.jpg", "b.gif"])
    (pics / "notes.txt").write_text("not an image")
    loose = make_images(tmp_path, ["loose.webp"])[0]

    app.drop([pics, loose])
    got = wait_rows_settled(app, 6)
    assert [r["name"] for r in got] == ["a.jpg", "b.gif", "Img1.png", "img2.png", "img10.png",
                                        "loose.webp"]
    assert [r["index"] for r in got] == ["1", "2", "3", "4", "5", "6"]
    assert all(r["status"] == "Success" and r["badge"] == "badge badge-ok" for r in got)
    assert sorted(u["fileName"] for u in upload_server.uploads()) == sorted(r["name"] for r in got)
    assert stats_text(app) == "Total 6 · Success 6 · Failed 0"

    # The same folder again: nothing new, the list unchanged, no upload.
    app.drop([pics])
    wait_toast(app, NO_NEW)
    assert len(rows(app)) == 6 and len(upload_server.uploads()) == 6

    # A drag over the window lights the drop zone; leaving puts it out.
    app.execute("tolvaHost.__emit('drag', {type: 'enter'});")
    assert app.execute("return dropZone.classList.contains('drag-over');")
    app.execute("tolvaHost.__emit('drag', {type: 'leave'});")
    assert not app.execute("return dropZone.classList.contains('drag-over');")

    app.find("#clearBtn").click()
    assert rows(app) == [] and stats_text(app) == "Ready to upload"
    assert not any(button_states(app).values())
    app.drop([pics])
    assert [r["name"] for r in wait_rows_settled(app, 5)][2:] == ["Img1.png", "img2.png", "img10.png"]


def test_batch_of_25_runs_ten_at_a_time(service_app, upload_server, tmp_path):
    app = service_app
    add_account(app, "Main", API_URL)
    names = [f"p{i:02d}.png" for i in range(25)]
    make_images(tmp_path / "many", names)
    upload_server.rules([{"path": "/api/1/upload", "action": "hold"}])

    app.drop([tmp_path / "many"])
    upload_server.wait_held(10)
    time.sleep(0.5)  # room for an eleventh request, which must not come
    assert upload_server.held() == 10
    assert sorted(u["fileName"] for u in upload_server.uploads()) == names[:10]
    # While they wait: ten uploading, fifteen queued; the summary counts them all.
    badges = [r["badge"] for r in rows(app)]
    assert badges.count("badge badge-ing") == 10 and badges.count("badge badge-wait") == 15
    assert stats_text(app) == "Total 25 · Success 0 · Failed 0"

    upload_server.release(1)
    upload_server.wait_held(10)  # the eleventh took the freed place at once
    assert [u["fileName"] for u in upload_server.uploads()][10] == names[10]

    for _ in range(25):
        upload_server.release(25)
        if len(upload_server.uploads()) == 25 and upload_server.held() == 0:
            break
        time.sleep(0.1)
    got = wait_rows_settled(app, 25)
    assert all(r["status"] == "Success" for r in got)
    assert sorted(u["fileName"] for u in upload_server.uploads()) == names


def test_success_failure_rows_summary_and_buttons(service_app, upload_server, tmp_path):
    app = service_app
    good = add_account(app, "Good", API_URL)
    bad = add_account(app, "Bad", OTHER_API_URL)
    upload_server.rules([
        {"path": "/api/1/upload", "host": "tolvaimg.example", "status": 400,
         "body": failure("Duplicated upload")},
        {"path": "/api/1/upload", "host": "tolva.example",
         "body": answer("https://tolvacdn.example/i/ok.png",
                        viewer="https://tolva.example/image/ok")},
    ])
    assert stats_text(app) == "Ready to upload"
    assert not any(button_states(app).values())

    make_images(tmp_path / "bad", ["broken.png"])
    app.drop([tmp_path / "bad"])
    failed = wait_rows_settled(app, 1)[0]
    assert failed["status"] == "Failed" and failed["badge"] == "badge badge-err"
    # The failure in plain words, the service's own inside its frame; the text as it came after.
    assert failed["detail"] == "The service said: Duplicated upload"
    assert failed["title"] == "The service said: Duplicated upload\nDuplicated upload"
    assert not failed["copy"]
    assert button_states(app) == {b: b in ("retryFailedBtn", "clearBtn") for b in ALL_BUTTONS}

    choose_account(app, good)
    make_images(tmp_path / "good", ["fine.png"])
    app.drop([tmp_path / "good"])
    ok = wait_rows_settled(app, 2)[1]
    assert ok["status"] == "Success" and ok["copy"]
    assert ok["detail"] == ok["title"] == ok["link"] == "https://tolva.example/image/ok"
    assert app.execute("return getComputedStyle(document.querySelector('#resultBody .detail-error'))"
                       ".color;") == "rgb(185, 28, 28)"

    # Eleven more that wait at the server: ten uploading, one queued.
    upload_server.rules([{"path": "/api/1/upload", "action": "hold"}])
    make_images(tmp_path / "wait", [f"w{i:02d}.png" for i in range(11)])
    app.drop([tmp_path / "wait"])
    upload_server.wait_held(10)
    assert stats_text(app) == "Total 13 · Success 1 · Failed 1"
    assert all(button_states(app).values())
    queued = rows(app)[-1]
    assert queued["status"] == "Queued" and queued["detail"] == "" and not queued["copy"]
    shot(app, "uploads-mixed-states")
    upload_server.release(11)
    upload_server.wait_held(1)
    upload_server.release(1)
    wait_rows_settled(app, 13)
    assert bad  # the failing account was the active one for the first drop


def test_answers_without_sizes_and_with_an_empty_url(service_app, upload_server, tmp_path):
    app = service_app
    add_account(app, "Main", API_URL)
    upload_server.rules([{"path": "/api/1/upload",
                          "body": answer("https://tolvacdn.example/i/only.png")}])
    make_images(tmp_path / "a", ["only.png"])
    app.drop([tmp_path / "a"])
    wait_rows_settled(app, 1)
    task = app.execute("return tasks[0];")
    assert task["status"] == "ok"
    assert task["mediumUrl"] == task["thumbUrl"] == task["url"] == "https://tolvacdn.example/i/only.png"
    assert task["urlViewer"] == "http://tolva.example/i/only"
    for size in ("medium", "thumb"):
        app.execute("const s = document.getElementById('sizeSelect'); s.value = arguments[0];"
                    "s.dispatchEvent(new Event('change'));"
                    "const f = document.getElementById('formatSelect'); f.value = 'direct';"
                    "f.dispatchEvent(new Event('change'));", size)
        assert rows(app)[0]["detail"] == "https://tolvacdn.example/i/only.png"

    upload_server.rules([{"path": "/api/1/upload",
                          "body": json.dumps({"status_code": 200, "image": {"url": ""}})}])
    make_images(tmp_path / "b", ["empty.png"])
    app.drop([tmp_path / "b"])
    second = wait_rows_settled(app, 2)[1]
    assert second["status"] == "Failed" and second["detail"] != ""


def test_retry_failed_uses_each_rows_account_whichever_is_active(service_app, upload_server, tmp_path):
    app = service_app
    first = add_account(app, "First", API_URL, api_key="key-first")
    second = add_account(app, "Second", OTHER_API_URL, api_key="key-second")
    choose_account(app, first)
    upload_server.rules([
        {"path": "/api/1/upload", "host": "tolva.example", "status": 500, "times": 12,
         "body": failure("Server is busy", 500)},
        {"path": "/api/1/upload", "host": "tolva.example", "action": "hold"},
    ])
    names = [f"r{i:02d}.png" for i in range(12)]
    make_images(tmp_path / "r", names)
    app.drop([tmp_path / "r"])
    assert all(r["status"] == "Failed" for r in wait_rows_settled(app, 12))
    assert {u["host"] for u in upload_server.uploads()} == {"tolva.example"}
    before = len(upload_server.uploads())

    # Another account active at the press changes nothing: the rows go again through First.
    choose_account(app, second)
    app.find("#retryFailedBtn").click()
    upload_server.wait_held(10)
    # Two are still failed and waiting in the first retry; a second press takes them at once.
    assert [r["status"] for r in rows(app)].count("Failed") == 2
    app.find("#retryFailedBtn").click()
    # Both are taken by the second batch at once (the native gate lets ten through).
    app.wait_for("return tasks.every((t) => t.status === 'uploading');")
    for _ in range(50):
        upload_server.release(12)
        if upload_server.held() == 0:
            time.sleep(0.3)
            if upload_server.held() == 0:
                break
        time.sleep(0.05)
    got = wait_rows_settled(app, 12)
    assert all(r["status"] == "Success" for r in got)
    assert [r["index"] for r in got] == [str(i) for i in range(1, 13)]
    retried = upload_server.uploads()[before:]
    # Every task went once more through its own account; none went twice.
    assert {u["host"] for u in retried} == {"tolva.example"}
    assert sorted(u["fileName"] for u in retried) == names
    assert not app.execute("return !document.getElementById('retryFailedBtn').disabled;")


def test_clear_while_uploads_run(service_app, upload_server, tmp_path):
    app = service_app
    add_account(app, "Main", API_URL)
    upload_server.rules([{"path": "/api/1/upload", "action": "hold"}])
    make_images(tmp_path / "c", ["c1.png", "c2.png", "c3.png"])
    app.drop([tmp_path / "c"])
    upload_server.wait_held(3)
    app.execute("window.__cleared = tasks.slice();")
    app.find("#clearBtn").click()
    assert rows(app) == []
    upload_server.release(3)
    # The cleared tasks still get their answers ...
    app.wait_for("return __cleared.every((t) => t.status === 'ok');")
    settle(app)
    # ... and nothing of them comes back on screen.
    assert rows(app) == [] and stats_text(app) == "Ready to upload"
    assert not any(button_states(app).values())


def loaded_thumbs(app):
    """Per row: 'src' when the thumbnail's address has moved to its source, 'wait' when it
    still waits in data-src, None without an image."""
    return app.execute(
        "return Array.from(document.querySelectorAll('#resultBody tr')).map((tr) => {"
        "  const img = tr.querySelector('.thumb-box img');"
        "  if (!img) return null;"
        "  return img.hasAttribute('data-src') ? 'wait' : (img.getAttribute('src') ? 'src' : null);});")


def test_thumbnails_load_ten_at_once_then_as_they_scroll_near(service_app, upload_server, tmp_path):
    app = service_app
    add_account(app, "Main", API_URL)
    upload_server.rules(thumb_rules(upload_server))
    make_images(tmp_path / "t", [f"t{i:02d}.png" for i in range(40)])
    app.find("#showThumbToggle").click()
    app.drop([tmp_path / "t"])
    wait_rows_settled(app, 40)
    # A redraw (the switch off and on) starts the eager budget again.
    app.find("#showThumbToggle").click()
    app.find("#showThumbToggle").click()
    settle(app)
    state = loaded_thumbs(app)
    assert state[:10] == ["src"] * 10
    assert state[-5:] == ["wait"] * 5
    first_waiting = state.index("wait")
    assert app.execute("return document.querySelector('#resultBody img').naturalWidth;") == 16

    app.execute("const w = document.getElementById('tableWrap'); w.scrollTop = w.scrollHeight;")
    app.wait_for("const imgs = document.querySelectorAll('#resultBody img');"
                 "return !imgs[imgs.length - 1].hasAttribute('data-src');")
    state = loaded_thumbs(app)
    assert state[-1] == "src"
    # Rows between the top and the bottom that never came near view still wait.
    assert "wait" in state[first_waiting:-5]


def preview_box(app):
    return app.execute(
        "const p = document.getElementById('thumbPreviewPopover');"
        "if (p.classList.contains('hidden')) return null;"
        "const r = p.getBoundingClientRect();"
        "const b = document.querySelector('#resultBody .thumb-box[data-thumb]').getBoundingClientRect();"
        "return {left: r.left, top: r.top, boxLeft: b.left, boxRight: b.right, width: innerWidth};")


def hover(app, element):
    rect = app.execute("const r = arguments[0].getBoundingClientRect();"
                       "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
                       element)
    app.session.command("POST", "/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "duration": 0, "origin": "viewport",
                     "x": rect[0], "y": rect[1]}]}]})


def move_away(app):
    app.session.command("POST", "/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "duration": 0, "origin": "viewport", "x": 5,
                     "y": 5}]}]})


def test_hover_preview_placement(service_app, upload_server, tmp_path):
    app = service_app
    add_account(app, "Main", API_URL)
    upload_server.rules(thumb_rules(upload_server))
    make_images(tmp_path / "p", ["p1.png", "p2.png"])
    app.find("#showThumbToggle").click()
    app.drop([tmp_path / "p"])
    wait_rows_settled(app, 2)

    box = app.find("#resultBody .thumb-box[data-thumb]")
    hover(app, box)
    app.wait_for("return !thumbPreviewPopover.classList.contains('hidden');")
    place = preview_box(app)
    assert place["left"] == round(place["boxRight"] + 8)  # room on the right: there
    assert app.execute("return thumbPreviewImg.getAttribute('src');").endswith("/th/x.png")
    move_away(app)
    app.wait_for("return thumbPreviewPopover.classList.contains('hidden');", timeout=2)

    # Near the right edge of a narrow window the preview goes to the left of the box.
    app.session.command("POST", "/window/rect", {"width": 620, "height": 700})
    app.wait_for("return innerWidth <= 640;")
    hover(app, app.find("#resultBody .thumb-box[data-thumb]"))
    app.wait_for("return !thumbPreviewPopover.classList.contains('hidden');")
    place = preview_box(app)
    assert place["boxRight"] + 8 + 192 > place["width"] - 10
    assert place["left"] == round(place["boxLeft"] - 192 - 8)
    move_away(app)
    app.session.command("POST", "/window/rect", {"width": 1080, "height": 700})


def test_hover_preview_in_a_right_to_left_page(service_app, upload_server, tmp_path):
    app = service_app
    add_account(app, "Main", API_URL)
    app.execute("applyLanguage('ar');")
    upload_server.rules(thumb_rules(upload_server))
    make_images(tmp_path / "p", ["p1.png"])
    app.find("#showThumbToggle").click()
    app.drop([tmp_path / "p"])
    wait_rows_settled(app, 1)
    hover(app, app.find("#resultBody .thumb-box[data-thumb]"))
    app.wait_for("return !thumbPreviewPopover.classList.contains('hidden');")
    place = preview_box(app)
    assert place["left"] == round(place["boxLeft"] - 192 - 8)  # the left side first
    move_away(app)

    # No room on the left: it starts at the box's left edge, inside the window.
    app.session.command("POST", "/window/rect", {"width": 560, "height": 700})
    app.wait_for("return innerWidth <= 580;")
    hover(app, app.find("#resultBody .thumb-box[data-thumb]"))
    app.wait_for("return !thumbPreviewPopover.classList.contains('hidden');")
    place = preview_box(app)
    assert place["boxLeft"] - 200 < 10
    assert place["left"] == max(10, min(place["width"] - 202, round(place["boxLeft"])))
    app.session.command("POST", "/window/rect", {"width": 1080, "height": 700})


def test_markup_in_names_and_answers_stays_text(service_app, upload_server, tmp_path):
    app = service_app
    add_account(app, "Main", API_URL)
    evil_name = "<img src=x onerror=window.__pwned=1>.png"
    make_images(tmp_path / "m", [evil_name])
    # The detail: a viewer address as the URL rules write it, or the note that the answer holds
    # no http or https one.
    note = app.execute("return t('noWebAddress');")
    cases = [
        ("javascript:window.__pwned=2", "javascript:window.__pwned=3//", note),
        ('https://tolvacdn.example/a"><img src=x onerror="window.__pwned=4">.png',
         'https://tolva.example/v"><script>window.__pwned=5</script>',
         "https://tolva.example/v%22%3E%3Cscript%3Ewindow.__pwned=5%3C/script%3E"),
    ]
    app.find("#showThumbToggle").click()
    for url, viewer, detail in cases:
        upload_server.rules([{"path": "/api/1/upload",
                              "body": answer(url, viewer=viewer, thumb=url)}])
        if rows(app):
            app.find("#clearBtn").click()
        # Content of its own for each answer: the same image again would be taken for the
        # earlier upload.
        make_images(tmp_path / "m", [evil_name], png_bytes(text=url))
        app.drop([tmp_path / "m"])
        row = wait_rows_settled(app, 1)[0]
        assert row["name"] == evil_name
        assert row["status"] == "Success" and row["detail"] == detail
        for fmt in ("viewer", "direct", "html"):
            app.execute("const f = document.getElementById('formatSelect'); f.value = arguments[0];"
                        "f.dispatchEvent(new Event('change'));", fmt)
            row = rows(app)[0]
            want_link = fmt != "html" and row["detail"].startswith("https:")
            assert (row["link"] is not None) == want_link, (fmt, row)
        settle(app)
        assert app.execute("return document.querySelectorAll('#resultBody script').length;") == 0
        assert app.execute(
            "return Array.from(document.querySelectorAll('#resultBody img'))"
            ".every((i) => i.closest('.thumb-box') && /^https?:/.test(i.src || i.dataset.src));")
        app.find("#resultBody [data-copy]")  # the row still has its copy button
        app.execute("const f = document.getElementById('formatSelect'); f.value = 'viewer';"
                    "f.dispatchEvent(new Event('change'));")
    # A javascript: address as the detail is plain text: clicking it runs nothing.
    upload_server.rules([{"path": "/api/1/upload",
                          "body": answer(cases[0][0], viewer=cases[0][1], thumb=cases[0][0])}])
    app.find("#clearBtn").click()
    make_images(tmp_path / "m", [evil_name], png_bytes(text="once more"))
    app.drop([tmp_path / "m"])
    wait_rows_settled(app, 1)
    app.find("#resultBody .col-detail span").click()
    app.find("#resultBody .thumb-box").click()
    time.sleep(0.3)
    assert app.execute("return window.__pwned === undefined;")


def test_finished_batch_in_english_and_arabic(service_app, upload_server, tmp_path, artifacts):
    app = service_app
    bad = add_account(app, "Backup", OTHER_API_URL)
    upload_server.rules([
        {"path": "/api/1/upload", "host": "tolvaimg.example", "status": 403,
         "body": failure("Invalid API key")},
    ] + thumb_rules(upload_server))
    make_images(tmp_path / "bad", ["رحلة.png"])
    app.drop([tmp_path / "bad"])
    wait_rows_settled(app, 1)
    add_account(app, "Studio", API_URL)
    make_images(tmp_path / "batch", ["beach 1.jpg", "beach 2.jpg", "beach 10.jpg", "日落.png",
                                     "a very long file name that does not fit its column.png"])
    app.find("#showThumbToggle").click()
    app.drop([tmp_path / "batch"])
    wait_rows_settled(app, 6)
    assert stats_text(app) == "Total 6 · Success 5 · Failed 1"
    app.execute("document.getElementById('toast').classList.add('hidden');")
    shot(app, "finished-batch-en")

    app.execute("applyLanguage('ar');")
    settle(app)
    assert app.execute("return document.documentElement.dir;") == "rtl"
    got = rows(app)
    assert got[0]["status"] == app.execute("return t('statusErr');") != "Failed"
    # Said again in the new language, the service's words as they came.
    assert got[0]["detail"] == app.execute("return t('errServiceSaid', {message: 'Invalid API key'});") \
        != "The service said: Invalid API key"
    assert got[1]["status"] == app.execute("return t('statusOk');")
    assert stats_text(app) == app.execute("return t('statsSummary', {total: 6, ok: 5, err: 1});")
    assert app.execute(
        "const c = document.querySelector('#resultBody tr:nth-child(2) .col-detail');"
        "return getComputedStyle(c).direction;") == "ltr"
    shot(app, "finished-batch-ar")
    assert bad


def test_select_images_through_the_open_dialog(service_app, upload_server, tmp_path):
    app = service_app
    add_account(app, "Main", API_URL)
    picked = make_images(tmp_path / "pick", ["chosen.png", "other.png"])[0]
    app.execute("document.getElementById('toast').classList.add('hidden');")

    app.find("#selectFilesBtn").click()
    window = app.native_window("^Open$")
    app.native_keys(window, "Escape")
    assert app.native_window_gone("^Open$")
    assert rows(app) == [] and toast_text(app) is None

    app.find("#selectFilesBtn").click()
    window = app.native_window("^Open$")
    app.native_choose(window, "^Open$", str(picked), focus_keys=("ctrl+l",))
    got = wait_rows_settled(app, 1)
    assert got[0]["name"] == "chosen.png" and got[0]["status"] == "Success"
    assert [u["fileName"] for u in upload_server.uploads()] == ["chosen.png"]
