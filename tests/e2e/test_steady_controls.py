"""Controls that stay where they are: while a batch runs and its summary grows, no control of the
window moves (the summary has a line of its own under the table), and a toast never lies over a
control."""

from page_helpers import settle
from upload_service import add_account, make_images, png_bytes
# The loopback image service and the program that uploads to it.
from upload_service import service_app, upload_server, upload_server_process  # noqa: F401

# Every control outside the table that is shown, with its rectangle.
CONTROLS = r"""
const out = {};
for (const e of document.querySelectorAll('header button, header select, .controls-area button,'
                                          + ' .controls-area select, .controls-area input')) {
  if (e.getClientRects().length === 0) continue;
  const r = e.getBoundingClientRect();
  out[e.id || e.textContent] = [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
}
return out;
"""

SUMMARY = "return ['statsText', 'transferText'].map((id) => document.getElementById(id).textContent);"


def test_no_control_moves_while_a_batch_runs(service_app, upload_server, tmp_path):
    app = service_app
    add_account(app, "Main")
    # A first batch gives the table rows: the drop zone has folded before the batch under test.
    app.drop(make_images(tmp_path / "first", ["00-first.png"]))
    app.wait_for("return document.querySelectorAll('#resultBody .badge-ok').length === 1;", timeout=20)
    settle(app)
    before = app.execute(CONTROLS)
    assert "formatSelect" in before and "sizeSelect" in before
    summary_before = app.execute(SUMMARY)

    upload_server.rules([{"path": "/api/1/upload", "action": "hold"}])
    # Files of some size, each its own image, so that the summary counts bytes sent.
    batch = []
    for i in range(1, 13):
        path = tmp_path / "batch" / f"{i:02}-held.png"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(png_bytes(text=f"{i} " + "x" * 300_000))
        batch.append(path)
    app.drop(batch)
    upload_server.wait_held(10)
    app.wait_for("return document.getElementById('transferText').textContent !== '';", timeout=20)
    settle(app)
    during = [app.execute(CONTROLS)]
    summaries = [app.execute(SUMMARY)]
    upload_server.rules([])
    upload_server.release(10)
    app.wait_for("return document.querySelectorAll('#resultBody .badge-ok').length >= 6;", timeout=20)
    during.append(app.execute(CONTROLS))
    summaries.append(app.execute(SUMMARY))
    # The summary grew and changed meanwhile; the controls did not move.
    assert len(summaries[0][0] + " " + summaries[0][1]) > len(" ".join(summary_before)), summaries
    for seen in during:
        moved = {k: (before[k], v) for k, v in seen.items() if before.get(k) != v}
        assert moved == {}, moved
    app.wait_for("return document.querySelectorAll('#resultBody .badge-ok').length === 13;", timeout=30)


# Rectangles of the toast and of every shown control of the window (the table's too) that it overlaps.
TOAST_OVER = r"""
const t = document.getElementById('toast').getBoundingClientRect();
const over = [];
for (const e of document.querySelectorAll('button, select, input, textarea, a[href], [tabindex="0"]')) {
  if (e.getClientRects().length === 0 || e.closest('.modal')) continue;
  let r = e.getBoundingClientRect();
  // A control in a scroller (the table, the area above it) counts as far as the scroller shows it.
  const scroller = e.closest('#tableWrap, .controls-area');
  if (scroller) {
    const view = scroller.getBoundingClientRect();
    r = {left: Math.max(r.left, view.left), right: Math.min(r.right, view.right),
         top: Math.max(r.top, view.top), bottom: Math.min(r.bottom, view.bottom)};
  }
  if (r.left < t.right && t.left < r.right && r.top < t.bottom && t.top < r.bottom) over.push(e.id || e.textContent);
}
return [t.width > 0 && t.height > 0, over];
"""

ROWS = """
tasks = [];
for (let i = 0; i < 40; i++) {
  tasks.push({id: newId(), filePath: '/pics/p' + i + '.png', fileName: 'p' + i + '.png', status: 'ok',
              url: 'https://tolvacdn.example/i/p' + i + '.png', urlViewer: 'https://tolva.example/image/p' + i,
              mediumUrl: '', thumbUrl: '', error: ''});
}
renderTasksFull();
"""


def test_a_toast_lies_over_no_control(launch):
    app = launch()
    for size in ((1080, 760), (900, 600), (480, 700)):
        app.session.command("POST", "/window/rect", {"width": size[0], "height": size[1]})
        for rows in (False, True):
            app.execute(ROWS if rows else "clearTasks();")
            for message in ("Copied 3 lines", "A long message that says what went wrong " * 6):
                app.execute("showToast(arguments[0]);", message)
                settle(app)
                shown, over = app.execute(TOAST_OVER)
                assert shown and over == [], (size, rows, message[:20], over)
