#!/usr/bin/python3
"""Window benchmark: the window keeps answering while a native command works.

In one run of the real program in WebKitGTK (driven through WebKitWebDriver), a thread of its own
asks for the window's rectangle over and over (WebKitWebDriver answers it from the program's main
thread, whatever the page is doing) and times every answer. Three phases:

1. idle: nothing else runs (the reference);
2. export: export_xlsx of 100,000 items (vertical layout), started from the page;
3. expand: expand_image_paths of a folder of 200,000 image files, started from the page.

Each command is followed, in the same script, by an export_txt to a named pipe. The file commands
run one at a time in call order, so the pipe is opened for writing at the moment the first
command's work is over. The requests of each phase are then told apart:

- hand-over: made while the page hands the call to the window (the start script's request);
- working: made after that and answered before the command's work was over;
- answer: the rest, while the answer travels back to the page;
- all: the three together. (A build that runs the command on the main thread answers the start
  script only when the command is over, so there the whole command counts as hand-over.)

Prints the median and worst latency of each part, and the worst against the idle worst.
Target: 100 ms at worst while the command works.

Run it through bench/window/run.sh (Xvfb and a session bus); TOLVA_BUILD_DIR names a build
configured with -DTOLVA_AUTOMATION=ON. --runs R repeats each busy phase (default 3).
"""

import argparse
import os
import pathlib
import shutil
import statistics
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from conftest import App, Home  # noqa: E402

EXPORT_ITEMS = 100_000
FOLDER_FILES = 200_000
IDLE_SECONDS = 2.0
TARGET_MS = 100.0

# Builds the export's items in the page, ahead of the timed phases.
MAKE_ITEMS = r"""
const [count] = arguments;
window.__items = Array.from({length: count}, (_, i) => ({fileName: "img" + i + ".png",
  url: "[url=https://tolva.example/i/c" + i + "][img]https://tolvacdn.example/images/img" + i +
       ".png[/img][/url]"}));
return window.__items.length;
"""

# Starts the command, then the export to the pipe behind it; window.__bench says when the command
# has answered, and what.
START = r"""
const [command, args, pipe] = arguments;
if (command === "export_xlsx") args.items = window.__items;
window.__bench = null;
tolvaHost.invoke(command, args).then(
  (value) => { window.__bench = {size: Array.isArray(value) ? value.length : null}; },
  (error) => { window.__bench = {error: error.message}; });
tolvaHost.invoke("export_txt", {path: pipe, content: "done"}).catch(() => {});
return true;
"""


class Poller(threading.Thread):
    """Asks for the window's rectangle until stopped; keeps (asked, answered) times."""

    def __init__(self, app):
        super().__init__(daemon=True)
        self.app = app
        self.samples = []
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            asked = time.perf_counter()
            self.app.session.window_rect()
            self.samples.append((asked, time.perf_counter()))
            time.sleep(0.002)

    def stop(self):
        self.stopping.set()
        self.join()
        return self.samples


def ms(sample):
    return (sample[1] - sample[0]) * 1000.0


def make_folder(folder, count):
    folder.mkdir(parents=True)
    for i in range(count):
        os.close(os.open(folder / f"f{i:06d}.png", os.O_CREAT | os.O_WRONLY, 0o644))


def idle(app):
    poller = Poller(app)
    poller.start()
    time.sleep(IDLE_SECONDS)
    return [ms(s) for s in poller.stop()]


def busy_run(app, command, args, pipe, expect_size):
    """One run: the latencies of the hand-over, working and answer parts."""
    os.mkfifo(pipe)
    work_over = {}

    def read_pipe():
        fd = os.open(pipe, os.O_RDONLY)  # returns once the export behind the command opens it
        work_over["at"] = time.perf_counter()
        while os.read(fd, 65536):
            pass
        os.close(fd)

    reader = threading.Thread(target=read_pipe, daemon=True)
    reader.start()
    poller = Poller(app)
    poller.start()
    time.sleep(0.2)
    asked = time.perf_counter()
    app.execute(START, command, args, str(pipe))
    handed_over = time.perf_counter()
    deadline = time.monotonic() + 600
    while (state := app.execute("return window.__bench;")) is None:
        if time.monotonic() > deadline:
            raise SystemExit(f"{command} did not answer")
        time.sleep(0.02)
    answered = time.perf_counter()
    reader.join(timeout=60)
    time.sleep(0.2)
    samples = poller.stop()
    pipe.unlink()
    if state.get("error"):
        raise SystemExit(f"{command} failed: {state['error']}")
    if expect_size is not None and state["size"] != expect_size:
        raise SystemExit(f"{command} answered {state['size']} paths, wanted {expect_size}")
    if "at" not in work_over:
        raise SystemExit("the export behind the command never opened the pipe")
    over = work_over["at"]
    parts = {"hand-over": [], "working": [], "answer": [], "all": []}
    for s in samples:
        if s[1] < asked or s[0] > answered:
            continue
        parts["all"].append(ms(s))
        if s[0] < handed_over:
            parts["hand-over"].append(ms(s))
        elif s[1] <= over:
            parts["working"].append(ms(s))
        else:
            parts["answer"].append(ms(s))
    return parts, (over - handed_over) * 1000.0


def busy(app, name, command, args, work, runs, reference, expect_size=None):
    parts = {"hand-over": [], "working": [], "answer": [], "all": []}
    took = []
    for run in range(runs):
        got, work_ms = busy_run(app, command, args, work / f"pipe-{name}-{run}", expect_size)
        for key, values in got.items():
            parts[key] += values
        took.append(work_ms)
    if min(took) > 0:
        print(f"{name}: command's work {statistics.median(took):.0f} ms (median of {runs} runs)")
    else:
        print(f"{name}: the command worked on the window's thread, inside the hand-over")
    for key, values in parts.items():
        if not values:
            print(f"  {key:9s} no request answered in this part")
            continue
        print(f"  {key:9s} window rect: median {statistics.median(values):7.1f} ms, worst "
              f"{max(values):7.1f} ms, {max(values) / reference:6.1f} x idle worst, "
              f"{len(values)} requests", flush=True)
    # With no request answered while the command worked, it worked on the window's thread: the
    # whole phase counts.
    return max(parts["working"] or parts["all"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    opts = parser.parse_args()
    work = pathlib.Path(tempfile.mkdtemp(prefix="tolva-window-bench-"))
    app = None
    try:
        folder = work / "pictures"
        make_folder(folder, FOLDER_FILES)
        app = App(Home(work / "user"), {}, work / "artifacts", "window-bench")
        app.session.command("POST", "/timeouts", {"script": 600_000})
        app.execute(MAKE_ITEMS, EXPORT_ITEMS)

        idle_ms = idle(app)
        reference = max(idle_ms)
        print(f"idle: window rect: median {statistics.median(idle_ms):7.1f} ms, worst "
              f"{reference:7.1f} ms, {len(idle_ms)} requests")
        export_args = {"path": str(work / "out.xlsx"), "mode": "vertical", "perRow": 1,
                       "labels": None, "isRtl": False}
        worst = max(
            busy(app, f"export of {EXPORT_ITEMS:,} items", "export_xlsx", export_args, work,
                 opts.runs, reference),
            busy(app, f"expand of {FOLDER_FILES:,} files", "expand_image_paths",
                 {"paths": [str(folder)]}, work, opts.runs, reference, FOLDER_FILES))
        verdict = "met" if worst <= TARGET_MS else "NOT met"
        print(f"worst window rect while a command works: {worst:.1f} ms, "
              f"{worst / reference:.1f} x idle worst (target <= {TARGET_MS:.0f} ms: {verdict})")
    finally:
        if app:
            app.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
