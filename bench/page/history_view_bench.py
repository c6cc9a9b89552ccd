#!/usr/bin/python3
"""History view benchmark, in one run of the real program in WebKitGTK (driven through
WebKitWebDriver), with a history of 100,000 records (written through the store's own schema as
bench/history does: the program creates the database, SQLite fills it in one transaction).

1. First page: the view opened (openHistory) until its first rows are drawn (the next frame after
   the page has them), against the same history_list call made from the page by itself (the
   reference: the native answer and the bridge, nothing drawn). Target: within 50 ms.
2. Search: a text typed into the view's search field (set at once, without the pause the field
   waits for) until the matching rows are drawn, against the same call by itself. Target: within
   50 ms.
3. Scrolling: the view scrolled a screen at a time through 5,000 records (--scroll; pages loaded
   on the way); the slowest step to its next frame.

Medians of R rounds; prints each time and its ratio to the reference. Run it through
bench/page/run.sh history; TOLVA_BUILD_DIR names a build configured with -DTOLVA_AUTOMATION=ON.

  bench/page/run.sh history [--records N] [--rounds R]
"""

import argparse
import pathlib
import statistics
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench" / "history"))

from conftest import App, Home  # noqa: E402
from history_bench import fill  # noqa: E402

TARGET_MS = 50.0

# Resolves with [the ms from the start until the frame after the view holds the rows of a query
# that has come in, the ms until those rows were built] (the rest is the frame's own time).
VIEW = r"""
const [what, text, done] = arguments;
const t0 = performance.now();
if (what === "open") openHistory();
else { historySearch.value = text; setHistoryQuery(queryFromFilters()); }
const wait = () => {
  if (historyView.loading !== null || historyBody.querySelector("tr[data-index]") === null) {
    setTimeout(wait, 0);
    return;
  }
  const built = performance.now() - t0;
  requestAnimationFrame(() => setTimeout(() => done([performance.now() - t0, built]), 0));
};
wait();
"""

BARE = r"""
const [text, done] = arguments;
const t0 = performance.now();
tolvaHost.invoke("history_list", {cursor: null, limit: 200, text: text || ""}).then((answer) => {
  if (!answer.records.length) throw new Error("no records");
  const answered = performance.now() - t0;
  requestAnimationFrame(() => setTimeout(() => done([performance.now() - t0, answered]), 0));
});
"""

SCROLL = r"""
const [count, done] = arguments;
const wrap = historyWrap;
let worst = 0;
const step = () => {
  if (historyView.records.length >= count) {
    done([worst, historyView.records.length]);
    return;
  }
  const t0 = performance.now();
  wrap.scrollTop += wrap.clientHeight;
  renderHistoryRows();
  requestAnimationFrame(() => setTimeout(() => {
    worst = Math.max(worst, performance.now() - t0);
    if (historyView.loading !== null) historyView.loading.then(step); else step();
  }, 0));
};
step();
"""


def close_view(app):
    """Closes the view and waits until the native side has answered every call the view made (a
    call made now is answered after them)."""
    app.execute_async("hideModal('historyModal'); historySearch.value = '';"
                      "tolvaHost.invoke('history_list', {limit: 1}).then(() => arguments[0]());")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--records", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--scroll", type=int, default=5000)
    options = parser.parse_args()

    work = pathlib.Path(tempfile.mkdtemp(prefix="tolva-history-view-bench-"))
    home = Home(work / "user")
    app = App(home, {}, work / "artifacts", "history-view-bench")
    try:
        status = app.invoke("history_status")
        if not status[0] or not status[1]["enabled"]:
            raise SystemExit(f"history is off: {status}")
        db_path = status[1]["path"]
    finally:
        app.close()
    fill(db_path, options.records)

    app = App(home, {}, work / "artifacts", "history-view-bench")
    try:
        app.session.command("POST", "/timeouts", {"script": 600_000})
        close_view(app)
        for what, text in (("open", ""), ("search", "beach-cat")):
            view, bare, built, answered = [], [], [], []
            for _ in range(options.rounds):
                to_frame, in_page = app.execute_async(BARE, text)
                bare.append(to_frame)
                answered.append(in_page)
                if what == "search":
                    app.execute_async(VIEW, "open", "")
                    close_view(app)
                    app.execute("showModal('historyModal');")
                to_frame, in_page = app.execute_async(VIEW, what, text)
                view.append(to_frame)
                built.append(in_page)
                close_view(app)
            v, b = statistics.median(view), statistics.median(bare)
            label = "first page" if what == "open" else f"search {text!r}"
            print(f"history view, {options.records} records, {label:22}: {v:6.1f} ms to the frame "
                  f"drawn vs the call alone {b:6.1f} ms  ratio {v / b:.2f}  (target <= {TARGET_MS:.0f} ms)",
                  flush=True)
            print(f"  of which until the rows were built {statistics.median(built):6.1f} ms; the call "
                  f"alone until its answer was in {statistics.median(answered):6.1f} ms (the rest is "
                  f"the wait for the frame)", flush=True)
        app.execute_async(VIEW, "open", "")
        worst, loaded = app.execute_async(SCROLL, options.scroll, timeout=600)
        print(f"history view, scrolled through {loaded} records a screen at a time: slowest step "
              f"{worst:6.1f} ms to its frame", flush=True)
    finally:
        app.close()


if __name__ == "__main__":
    main()
