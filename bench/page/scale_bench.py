#!/usr/bin/python3
"""Scale benchmark: big batches through the window, in one run of the real program in WebKitGTK
(driven through WebKitWebDriver), against a loopback server that answers at once.

1. Uploads: folders of 10,000 and 50,000 small files, added to the page (enqueueFiles, as a drop
   or the file dialog does) and uploaded, against `tolva-cli upload` of the same folder to the
   same server. While the page's batch runs, a script request goes to the page over and over;
   the slowest answer is the window's worst stutter. Target: ratio at most 1.3, slowest answer
   under 100 ms. Beside it, the machine's own lateness (machine_waits.py): how late a process
   that only sleeps 5 ms at a time woke, during the batch and during each slowest answer.
2. A drop of a folder of 100,000 files, through the program's own drop handling, to a server
   that holds every upload: the time until the table shows all rows and the first uploads have
   started, and the slowest script answer meanwhile, with the machine's own lateness beside it.
3. 100,000 finished rows (nine in ten successful): a change of output format, of size, of the
   thumbnail switch and of the language, each timed to the next frame drawn. Target: 200 ms.
   The first two changes of each kind are shown apart (the renderer's first drawing of them).
   The web process's resident memory with those rows. Target: under 1 GiB.

Run it through bench/page/run.sh scale (Xvfb and a session bus); TOLVA_BUILD_DIR names a build
configured with -DTOLVA_AUTOMATION=ON. --sizes overrides the upload sizes (e.g. --sizes 2000).
--endpoint nginx runs part 1 alone against nginx answering at once (bench/fast_endpoint.py), a
server far faster than the scripted one, so that what is measured is the window's own cost per
upload (target there: ratio at most 1.2, slowest answer under 100 ms).
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from conftest import App, Home, build_dir, child_pids  # noqa: E402
from upload_service import API_URL, UploadServer, png_bytes  # noqa: E402

sys.path.insert(0, str(ROOT / "bench"))
from fast_endpoint import FastEndpoint  # noqa: E402

DROP_FILES = 100_000
FINISHED_ROWS = 100_000
REDRAW_TARGET_MS = 200.0
LATENCY_TARGET_MS = 100.0
MEMORY_TARGET = 1 << 30

ADD_ACCOUNT = r"""
sites.push({id: 'bench', name: 'Bench', apiUrl: arguments[0], apiKey: 'k', albumId: ''});
activeSiteId = 'bench'; renderSiteSelect();
"""

START_BATCH = r"""
const [folder] = arguments;
clearTasks();
window.__bench = {done: false, t0: performance.now(), ms: 0, firstRow: 0};
enqueueFiles([folder]).then(() => {
  __bench.ms = performance.now() - __bench.t0;
  __bench.ok = tasks.filter((t) => t.status === 'ok').length;
  __bench.done = true;
});
"""

POLL = "return window.__bench.done ? [true, __bench.ms, __bench.ok] : [false, tasks.length];"

DROP_STATE = r"""
const body = document.getElementById('resultBody');
return [tasks.length, tasks.length > 0 && tasks[0].status === 'uploading',
        body.querySelector('tr[id^="row-"]') !== null];
"""

FILL_FINISHED = r"""
const [count, port, done] = arguments;
const list = [];
for (let i = 0; i < count; i++) {
  const failed = i % 10 === 3;
  list.push({ id: newId(), filePath: "/pics/img" + i + ".png", fileName: "img" + i + ".png",
    status: failed ? "err" : "ok",
    url: failed ? "" : "https://tolvacdn.example/i/img" + i + ".png",
    urlViewer: failed ? "" : "https://tolva.example/image/img" + i,
    mediumUrl: failed ? "" : "https://tolvacdn.example/i/img" + i + ".md.png",
    thumbUrl: failed ? "" : "http://127.0.0.1:" + port + "/th/img" + i + ".png",
    error: failed ? "Upload failed (HTTP 500)" : "" });
}
tasks = list;
const t0 = performance.now();
renderTasksFull();
void document.getElementById("tableWrap").scrollHeight;
done(performance.now() - t0);
"""

# One change, timed to the frame after it (layout and paint included).
REDRAW = r"""
const [what, done] = arguments;
const select = (id, value) => {
  const el = document.getElementById(id);
  el.value = value;
  el.dispatchEvent(new Event("change", {bubbles: true}));
};
const steps = {
  format: () => select("formatSelect", currentFormat === "bbcode" ? "viewer" : "bbcode"),
  size: () => select("sizeSelect", currentSize === "medium" ? "full" : "medium"),
  thumbnails: () => document.getElementById("showThumbToggle").click(),
  language: () => applyLanguage(currentLang === "de" ? "en" : "de"),
};
const t0 = performance.now();
steps[what]();
void document.getElementById("tableWrap").scrollHeight;
const script = performance.now() - t0;
requestAnimationFrame(() => setTimeout(() => done([script, performance.now() - t0]), 0));
"""


def make_folder(folder, count):
    folder.mkdir(parents=True, exist_ok=True)
    # Each file its own content, also against the folders made before it in the run: the window
    # takes a file whose content it has uploaded already for that upload (the history's reuse),
    # and sends nothing.
    for i in range(count):
        (folder / f"img{i:06d}.png").write_bytes(png_bytes(text=f"{folder.name}-{i}"))
    return folder


def web_process_rss(app):
    """Resident memory of the web processes under the program (bytes)."""
    total = 0
    for pid in descendants_of(app.driver.pid):
        try:
            comm = pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
            status = pathlib.Path(f"/proc/{pid}/status").read_text()
        except OSError:
            continue
        if comm.startswith("WebKitWebProces"):
            total += next(int(line.split()[1]) * 1024 for line in status.splitlines()
                          if line.startswith("VmRSS:"))
    return total


def descendants_of(root):
    seen, todo = set(), [root]
    while todo:
        for child in child_pids(todo.pop()):
            if child not in seen:
                seen.add(child)
                todo.append(child)
    return seen


def ask(app, script):
    """Runs a script that takes no arguments, waiting as long as the page takes to answer."""
    return app.execute_async("arguments[0]((function () {" + script + "})());", timeout=900)


class MachineWaits:
    """The machine's own lateness while the page works (machine_waits.py, a process of its own):
    the reference for the page's slowest answers."""

    def __init__(self):
        self.process = subprocess.Popen(
            [sys.executable, str(pathlib.Path(__file__).with_name("machine_waits.py"))],
            stdout=subprocess.PIPE, text=True)

    def stop(self):
        self.process.terminate()
        out, _ = self.process.communicate(timeout=30)
        self.late, self.worst = [], 0.0
        for line in out.splitlines():
            words = line.split()
            if words[0] == "late":
                self.late.append((float(words[1]), float(words[2])))
            elif words[0] == "worst":
                self.worst = float(words[1])
        return self

    def during(self, window):
        """The worst lateness (ms) of the sleeps that overlapped `window` (start, end), if any."""
        if window is None:
            return 0.0
        start, end = window
        return max((late for at, late in self.late if at < end and at + 0.005 + late / 1000 > start),
                   default=0.0)


class SlowestAnswer:
    """The slowest of the script requests asked through it: its time (ms) and when it ran; and
    how many of them took over SLOW_MS."""

    SLOW_MS = 50.0

    def __init__(self):
        self.ms, self.window, self.count, self.slow = 0.0, None, 0, 0

    def ask(self, app, script):
        start = time.monotonic()
        answer = ask(app, script)
        end = time.monotonic()
        took = (end - start) * 1000.0
        self.count += 1
        self.slow += took > self.SLOW_MS
        if took > self.ms:
            self.ms, self.window = took, (start, end)
        return answer


def page_batch(app, folder, count):
    """Seconds the page took; its answers while the rows were being added and afterwards, while
    they uploaded (SlowestAnswer); and the machine's lateness meanwhile (MachineWaits)."""
    waits = MachineWaits()
    app.execute(START_BATCH, str(folder))
    adding, uploading = SlowestAnswer(), SlowestAnswer()
    phase = adding
    while True:
        state = phase.ask(app, POLL)
        if state[0]:
            break
        if state[1] == count:
            phase = uploading
        time.sleep(0.01)
    waits.stop()
    if state[2] != count:
        raise SystemExit(f"the page uploaded {state[2]} of {count} files")
    return state[1] / 1000.0, adding, uploading, waits


def cli_batch(folder, count, env):
    start = time.monotonic()
    done = subprocess.run([str(build_dir() / "bin" / "tolva-cli"), "upload", "--api-url", API_URL,
                           "--api-key", "k", "--format", "direct", "--", str(folder)],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    lines = [line for line in done.stdout.decode().splitlines() if line.startswith("http")]
    if len(lines) != count:
        raise SystemExit(f"tolva-cli uploaded {len(lines)} of {count} files (exit {done.returncode})")
    return wall


def drop_phase(app, server, folder):
    server.rules([{"path": "/api/1/upload", "action": "hold"}])
    app.execute("clearTasks();")
    waits = MachineWaits()
    t0 = time.monotonic()
    app.drop([folder])
    slowest, shown, started = SlowestAnswer(), None, None
    while started is None or shown is None:
        count, uploading, row = slowest.ask(app, DROP_STATE)
        now = time.monotonic() - t0
        if shown is None and count == DROP_FILES and row:
            shown = now
        if started is None and uploading:
            started = now
        if now > 300:
            raise SystemExit("the dropped folder's rows did not appear within 300 s")
        time.sleep(0.01)
    waits.stop()
    return shown, started, slowest.ms, waits.during(slowest.window), waits.worst


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10000,50000")
    parser.add_argument("--skip-drop", action="store_true")
    parser.add_argument("--endpoint", choices=("scripted", "nginx"), default="scripted",
                        help="nginx: the uploads alone, against nginx answering at once")
    options = parser.parse_args()
    sizes = [int(s) for s in options.sizes.split(",") if s]
    fast = options.endpoint == "nginx"
    target = 1.2 if fast else 1.3

    work = pathlib.Path(tempfile.mkdtemp(prefix="tolva-scale-bench-"))
    server = FastEndpoint() if fast else UploadServer()
    proxy_env = {"http_proxy": server.proxy, "HTTP_PROXY": server.proxy,
                 "no_proxy": "127.0.0.1,localhost,::1", "NO_PROXY": "127.0.0.1,localhost,::1"}
    env = dict(os.environ, **proxy_env)
    app = App(Home(work / "user"), proxy_env, work / "artifacts", "scale-bench")
    try:
        app.session.command("POST", "/timeouts", {"script": 3_600_000})
        app.execute(ADD_ACCOUNT, API_URL)
        for count in sizes:
            folder = make_folder(work / f"f{count}", count)
            server.reset()
            page, adding, uploading, waits = page_batch(app, folder, count)
            server.reset()
            cli = cli_batch(folder, count, env)
            print(f"uploads, {count} files: page {page:7.2f} s vs tolva-cli upload {cli:7.2f} s  "
                  f"ratio {page / cli:.2f} (target <= {target}); slowest script answer "
                  f"{max(adding.ms, uploading.ms):6.1f} ms (target < {LATENCY_TARGET_MS:.0f}; "
                  f"{adding.ms:.1f} ms while adding the rows, {uploading.ms:.1f} ms while "
                  f"uploading)", flush=True)
            print(f"  answers over {SlowestAnswer.SLOW_MS:.0f} ms: {adding.slow} of {adding.count} "
                  f"while adding, {uploading.slow} of {uploading.count} while uploading", flush=True)
            print(f"  the machine's own lateness (a 5 ms sleep in a process of its own): worst "
                  f"{waits.worst:.1f} ms during the batch; {waits.during(adding.window):.1f} ms "
                  f"during the slowest answer while adding, {waits.during(uploading.window):.1f} ms "
                  f"during the slowest while uploading", flush=True)
            app.execute_async("clearTasks(); arguments[0]();", timeout=600)
            shutil.rmtree(folder)

        if fast:  # the rest needs the scripted server (held uploads, its images)
            return
        if not options.skip_drop:
            folder = make_folder(work / "drop", DROP_FILES)
            server.reset()
            shown, started, worst, late_worst, late = drop_phase(app, server, folder)
            print(f"drop of {DROP_FILES} files: rows shown after {shown:5.2f} s, uploading after "
                  f"{started:5.2f} s, slowest script answer {worst:6.1f} ms", flush=True)
            print(f"  the machine's own lateness: worst {late:.1f} ms during the drop; "
                  f"{late_worst:.1f} ms during the slowest answer", flush=True)
            app.execute("clearTasks();")

        fill = app.execute_async(FILL_FINISHED, FINISHED_ROWS, server.port, timeout=1800)
        print(f"first drawing of {FINISHED_ROWS} finished rows: {fill:8.1f} ms", flush=True)
        for what in ("format", "size", "thumbnails", "language"):
            # The first two changes of each kind draw what the renderer has not drawn before (under
            # Xvfb it is Mesa's software GL, which compiles its shaders then: a second or two once
            # per run, whatever the table holds). They are shown apart; the target is for the
            # four after them.
            first = [app.execute_async(REDRAW, what, timeout=600) for _ in range(2)]
            times = [app.execute_async(REDRAW, what, timeout=600) for _ in range(4)]
            script = max(t[0] for t in times)
            frame = max(t[1] for t in times)
            print(f"redraw, {FINISHED_ROWS} finished rows, {what:10}: worst {frame:8.1f} ms to the "
                  f"next frame ({script:8.1f} ms script and layout)  (target < "
                  f"{REDRAW_TARGET_MS:.0f}; the first two: "
                  f"{', '.join(f'{t[1]:.0f}' for t in first)} ms)", flush=True)
        rss = web_process_rss(app)
        print(f"memory, {FINISHED_ROWS} finished rows: web process {rss / 2**20:7.1f} MiB "
              f"(target < {MEMORY_TARGET / 2**20:.0f})", flush=True)
    finally:
        app.close()
        server.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
