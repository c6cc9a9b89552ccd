"""A batch of thousands of files in the real program: the table builds only the rows near its
visible part, and must still show every row, in order, as the server answered it, count them,
walk them with the keyboard and copy them all."""

from upload_service import (  # noqa: F401 (fixtures)
    API_URL, add_account, clipboard_text, failure, make_images, service_app, stats_text,
    upload_server, upload_server_process, wait_toast)

FILES = 3000
FAILING = {f"p{i:04d}.png" for i in range(7, FILES, 100)}

# Scrolls the table from top to bottom a view at a time and gathers every row it shows, by
# number; the rows built at each stop must be consecutive and in list order.
ALL_ROWS = r"""
const done = arguments[arguments.length - 1];
const wrap = document.getElementById("tableWrap");
const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
const seen = {};
const faults = [];
(async () => {
  wrap.scrollTop = 0;
  await frame();
  for (;;) {
    const built = Array.from(document.querySelectorAll("#resultBody tr[id^='row-']"));
    const numbers = built.map((tr) => Number(tr.cells[0].textContent));
    if (numbers.some((n, i) => i > 0 && n !== numbers[i - 1] + 1)) faults.push("gap at " + wrap.scrollTop);
    const view = wrap.getBoundingClientRect();
    const inView = built.filter((tr) => {
      const r = tr.getBoundingClientRect();
      return r.bottom > view.top && r.top < view.bottom;
    });
    if (inView.length === 0 && built.length > 0) faults.push("nothing in view at " + wrap.scrollTop);
    for (const tr of built) {
      seen[tr.cells[0].textContent] = {
        name: tr.cells[1].textContent, status: tr.cells[2].textContent, detail: tr.cells[4].textContent,
        rowindex: tr.getAttribute("aria-rowindex"), copy: !!tr.cells[5].querySelector("[data-copy]"),
      };
    }
    if (wrap.scrollTop + wrap.clientHeight >= wrap.scrollHeight - 1) break;
    wrap.scrollTop += wrap.clientHeight;
    await frame();
  }
  done({seen, faults, built: document.querySelectorAll("#resultBody tr[id^='row-']").length,
        rowcount: document.querySelector(".result-table").getAttribute("aria-rowcount")});
})();
"""


def test_three_thousand_files(service_app, upload_server, tmp_path):
    app = service_app
    add_account(app, "Main", API_URL)
    names = [f"p{i:04d}.png" for i in range(FILES)]
    make_images(tmp_path / "big", names)
    upload_server.rules([{"path": "/api/1/upload", "file": name, "status": 400,
                          "body": failure("Rejected " + name)} for name in sorted(FAILING)])

    app.drop([tmp_path / "big"])
    ok = FILES - len(FAILING)
    app.wait_for("return document.getElementById('statsText').textContent === arguments[0];",
                 f"Total {FILES} · Success {ok} · Failed {len(FAILING)}", timeout=240)

    # What the server answered, file by file.
    uploads = upload_server.uploads()
    assert sorted(u["fileName"] for u in uploads) == names
    want = {name: ("Failed", "The service said: Rejected " + name) if name in FAILING
            else ("Success", "https://tolvacdn.example/images/" + name) for name in names}

    # Direct links: the detail cells and the copy show the addresses the server gave.
    app.execute("const s = document.getElementById('formatSelect'); s.value = 'direct';"
                "s.dispatchEvent(new Event('change'));")
    table = app.execute_async(ALL_ROWS, timeout=120)
    assert table["faults"] == []
    assert table["rowcount"] == str(FILES + 1)
    assert table["built"] < FILES  # only the rows near the view are built
    seen = table["seen"]
    assert sorted(seen, key=int) == [str(i) for i in range(1, FILES + 1)]
    for number, row in seen.items():
        name = names[int(number) - 1]
        assert (row["name"], row["status"], row["detail"]) == (name, *want[name]), number
        assert row["rowindex"] == str(int(number) + 1)
        assert row["copy"] == (name not in FAILING)

    app.find("#copyVerticalBtn").click()
    wait_toast(app, f"Copied {ok} lines · {len(FAILING)} failed or unfinished rows left out")
    assert clipboard_text(app) == "\n".join(want[n][1] for n in names if n not in FAILING)


# Focus on the last control among the rows built, from the top of the table.
FOCUS_LAST_BUILT = r"""
const wrap = document.getElementById("tableWrap");
wrap.scrollTop = 0;
showRowsInView();
const controls = document.querySelectorAll("#resultBody a[href], #resultBody button");
const last = controls[controls.length - 1];
last.focus();
return [document.activeElement === last, last.closest("tr").cells[0].textContent];
"""

FOCUSED_ROW = r"""
const el = document.activeElement;
const row = el && el.closest("#resultBody tr");
const wrap = document.getElementById("tableWrap").getBoundingClientRect();
const r = el.getBoundingClientRect();
return row ? [row.cells[0].textContent, el.tagName, r.top >= wrap.top && r.bottom <= wrap.bottom] : null;
"""


def wait_focus(app, number, tag):
    """Waits until the focus is on a `tag` control of row `number`, inside the table's view."""
    return app.wait_for("const got = (() => {" + FOCUSED_ROW + "})();"
                        "return got && got[0] === arguments[0] && got[1] === arguments[1] && got[2];",
                        str(number), tag, timeout=5)


def test_tab_walks_on_past_the_rows_built(service_app, upload_server, tmp_path):
    app = service_app
    add_account(app, "Main", API_URL)
    names = [f"q{i:04d}.png" for i in range(400)]
    make_images(tmp_path / "many", names)
    # Rows 201 to 300 fail: their only control is the button that removes them.
    upload_server.rules([{"path": "/api/1/upload", "file": name, "status": 400,
                          "body": failure("Rejected")} for name in names[200:300]])
    app.drop([tmp_path / "many"])
    app.wait_for("return document.getElementById('statsText').textContent === arguments[0];",
                 "Total 400 · Success 300 · Failed 100", timeout=120)

    focused, number = app.execute(FOCUS_LAST_BUILT)
    assert focused
    last_built = int(number)
    assert last_built < 200
    window = app.native_window("Tolva Uploader$")

    app.native_keys(window, "Tab")
    # Viewer links and Copy buttons: the next row's link, scrolled into view.
    wait_focus(app, last_built + 1, "A")
    app.native_keys(window, "shift+Tab")
    wait_focus(app, last_built, "BUTTON")

    # From the last control before the failed stretch, Tab goes on to row 201's remove button,
    # and back; from the last failed row's, on to row 301's link.
    for row, after, tag in ((200, 201, "BUTTON"), (300, 301, "A")):
        app.execute("const wrap = document.getElementById('tableWrap');"
                    "wrap.scrollTop = (arguments[0] - 1) * (wrap.scrollHeight / 401); showRowsInView();"
                    "document.querySelector('#row-' + tasks[arguments[0] - 1].id + ' [data-remove]').focus();",
                    row)
        app.native_keys(window, "Tab")
        wait_focus(app, after, tag)
        app.native_keys(window, "shift+Tab")
        wait_focus(app, row, "BUTTON")
