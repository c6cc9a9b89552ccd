#!/usr/bin/python3
"""Page benchmark, in one run of the real program in WebKitGTK (driven through WebKitWebDriver):

1. Table: 10,000 tasks. The page's full redraw (renderTasksFull) and its statistics pass
   (updateStats) against a minimal page that builds the very same rows (checked equal) in one
   fragment and counts in one loop. Thumbnails off and on. Target: ratio at most 1.5.
2. Uploads: 1,000 small files dropped on the page (enqueueFiles: expansion, sorting, rows, the
   ten-worker queue, upload_image) against the same uploads as upload_image lines through
   `tolva-cli calls`, to the same loopback server. Target: ratio at most 1.3.
3. Progress: the same 1,000 uploads through the page with progress shown (each upload_image
   with a requestId, its events followed in the rows and the summary) against the page without
   (no requestId: no events, as before progress was shown; the page's `uploadEventsOn` off).
   Target: ratio at most 1.05.

Prints the ratios (page / reference). Run it through bench/page/run.sh (Xvfb and a session
bus); TOLVA_BUILD_DIR names a build configured with -DTOLVA_AUTOMATION=ON. With --uploads, only
the uploads (2 and 3).
"""

import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from conftest import App, Home, build_dir  # noqa: E402
from upload_service import API_URL, UploadServer, make_images, png_bytes  # noqa: E402

TASKS = 10_000
UPLOADS = 1_000
REPEATS = 7

REFERENCE = r"""
window.__bench = {
  esc(v) {
    return String(v).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;").replace(/'/g, "&#39;");
  },
  // The same rows as the page's, written as one string per row.
  build(list, thumbs, labels) {
    const esc = this.esc;
    const body = document.getElementById("resultBody");
    body.textContent = "";
    const fragment = document.createDocumentFragment();
    for (let i = 0; i < list.length; i++) {
      const task = list[i];
      const tr = document.createElement("tr");
      tr.id = "row-" + task.id;
      const name = esc(task.fileName);
      const ok = task.status === "ok";
      const remove = '<button type="button" class="btn btn-ghost btn-remove" data-remove="' + esc(task.id) + '" title="' +
        esc(labels.remove) + '" aria-label="' + esc(labels.remove) + '">\u2715</button>';
      let thumb = "";
      if (thumbs) {
        thumb = ok
          ? '<div class="thumb-box" title="' + esc(labels.thumb) + '" data-viewer="' + esc(task.urlViewer) +
            '" data-thumb="' + esc(task.thumbUrl) + '"><img data-src="' + esc(task.thumbUrl) + '" alt="' + name +
            '" loading="lazy"></div>'
          : '<div class="thumb-box thumb-empty"></div>';
      }
      tr.innerHTML =
        "<td>" + (i + 1) + '</td><td class="ltr-text" title="' + name + '">' + name + "</td>" +
        '<td class="col-status"><span class="badge ' + (ok ? "badge-ok" : "badge-err") + '">' +
        esc(ok ? labels.ok : labels.err) + "</span></td>" +
        '<td class="col-thumb col-thumb-cell' + (thumbs ? "" : " hidden") + '">' + thumb + "</td>" +
        (ok
          ? '<td class="col-detail ltr-text" title="' + esc(task.urlViewer) + '"><a href="' + esc(task.urlViewer) +
            '" target="_blank" rel="noopener noreferrer">' + esc(task.urlViewer) + "</a></td>" +
            '<td class="col-action"><span class="row-actions"><button type="button" class="btn btn-secondary" data-copy="' +
            esc(task.id) + '">' + esc(labels.copy) + "</button>" + remove + "</span></td>"
          : '<td class="col-detail ltr-text" title="' + esc(task.error) + '"><span class="detail-error">' +
            esc(task.error) + '</span></td><td class="col-action"><span class="row-actions">' + remove + "</span></td>");
      fragment.appendChild(tr);
    }
    body.appendChild(fragment);
  },
  stats(list, labels) {
    let ok = 0;
    let err = 0;
    for (const task of list) {
      if (task.status === "ok") ok++;
      else if (task.status === "err") err++;
    }
    document.getElementById("statsText").textContent = labels.summary
      .replace("{total}", list.length).replace("{ok}", ok).replace("{err}", err);
    document.getElementById("retryFailedBtn").disabled = err === 0;
    for (const id of ["copyVerticalBtn", "copyHorizontalBtn", "copyCustomBtn", "exportTxtBtn",
                      "exportVerticalXlsxBtn", "exportHorizontalXlsxBtn"]) {
      document.getElementById(id).disabled = ok === 0;
    }
    document.getElementById("clearBtn").disabled = list.length === 0;
  },
};
"""

TABLE_SETUP = r"""
const [count, thumbs, port] = arguments;
window.__labels = { ok: t("statusOk"), err: t("statusErr"), copy: t("copy"), thumb: t("thumbOpenTitle"), remove: t("removeRow"),
                    summary: t("statsSummary") };
tasks = [];
for (let i = 0; i < count; i++) {
  const failed = i % 10 === 3;
  tasks.push({ id: newId(), filePath: "/pics/img" + i + ".png", fileName: "img" + i + ".png",
    status: failed ? "err" : "ok",
    url: failed ? "" : "https://tolvacdn.example/i/img" + i + ".png",
    urlViewer: failed ? "" : "https://tolva.example/image/img" + i,
    mediumUrl: failed ? "" : "https://tolvacdn.example/i/img" + i + ".md.png",
    thumbUrl: failed ? "" : "http://127.0.0.1:" + port + "/th/img" + i + ".png",
    error: failed ? "Upload failed (HTTP 500)" : "" });
}
showThumbnails = thumbs;
// The page moves the first ten thumbnail addresses from data-src to src (and would load them);
// the rows are otherwise the same.
const strip = (html) => html.replace(/ (data-)?src="[^"]*"/g, "");
const body = document.getElementById("resultBody");
renderTasksFull();
const pageRows = strip(body.innerHTML);
__bench.build(tasks, thumbs, __labels);
return strip(body.innerHTML) === pageRows;
"""

# One timed step per call, each ending with a forced layout of the table.
TABLE_STEP = r"""
const [which, thumbs] = arguments;
const wrap = document.getElementById("tableWrap");
const t0 = performance.now();
if (which === "page") renderTasksFull();
else if (which === "reference") __bench.build(tasks, thumbs, __labels);
else if (which === "pageStats") for (let k = 0; k < 50; k++) updateStats();
else for (let k = 0; k < 50; k++) __bench.stats(tasks, __labels);
void wrap.scrollHeight;
const ms = performance.now() - t0;
return which.endsWith("Stats") ? ms / 50 : ms;
"""

TABLE_CLEANUP = "tasks = []; showThumbnails = false; renderTasksFull();"


def median(values):
    return statistics.median(values)


def table_bench(app, port):
    app.session.command("POST", "/timeouts", {"script": 300_000})
    app.execute(REFERENCE)
    for thumbs in (False, True):
        if not app.execute(TABLE_SETUP, TASKS, thumbs, port):
            raise SystemExit("the reference page did not build the same rows")
        t = {k: [] for k in ("page", "reference", "pageStats", "referenceStats")}
        for _ in range(REPEATS):
            for which in t:
                t[which].append(app.execute(TABLE_STEP, which, thumbs))
        app.execute(TABLE_CLEANUP)
        label = "on " if thumbs else "off"
        for what, a, b in (("full redraw", "page", "reference"), ("statistics ", "pageStats",
                                                                  "referenceStats")):
            ratio = median(t[a]) / median(t[b])
            print(f"table, {TASKS} tasks, thumbnails {label}: {what} {median(t[a]):9.3f} ms vs "
                  f"reference {median(t[b]):9.3f} ms  ratio {ratio:.2f} (target <= 1.5)", flush=True)


def page_uploads(app, folder, events=True):
    app.execute("uploadEventsOn = arguments[0];", events)
    app.execute("sites.push({id: 'bench', name: 'Bench', apiUrl: arguments[0], apiKey: 'k', albumId: ''});"
                "activeSiteId = 'bench'; renderSiteSelect();", API_URL)
    app.execute("tasks = []; renderTasksFull();")
    answer = app.execute_async(
        "const [paths, done] = arguments; const t0 = performance.now();"
        "enqueueFiles(paths).then(() => done({ms: performance.now() - t0,"
        "  ok: tasks.filter((t) => t.status === 'ok').length}));",
        [str(folder)], timeout=600)
    if answer["ok"] != UPLOADS:
        raise SystemExit(f"the page uploaded {answer['ok']} of {UPLOADS} files")
    return answer["ms"] / 1000.0


def bridge_uploads(app, folder):
    """The same uploads from the page's script with ten workers, but no table: the command
    bridge alone, for telling the bridge's share from the page's."""
    app.execute("tasks = []; renderTasksFull();")
    ms = app.execute_async(
        "const [folder, apiUrl, done] = arguments; const t0 = performance.now();"
        "tolvaHost.invoke('expand_image_paths', {paths: [folder]}).then((paths) => {"
        "  let cursor = 0;"
        "  const worker = async () => { while (cursor < paths.length) {"
        "    await tolvaHost.invoke('upload_image', {filePath: paths[cursor++], apiUrl,"
        "      apiKey: 'k', albumId: null, isGuest: false}); } };"
        "  return Promise.all(Array.from({length: 10}, worker));"
        "}).then(() => done(performance.now() - t0));",
        str(folder), API_URL, timeout=600)
    return ms / 1000.0


def cli_uploads(paths, env):
    lines = "".join(json.dumps({"command": "upload_image", "args": {
        "filePath": str(p), "apiUrl": API_URL, "apiKey": "k", "albumId": None,
        "isGuest": False}}) + "\n" for p in paths)
    start = time.monotonic()
    done = subprocess.run([str(build_dir() / "bin" / "tolva-cli"), "calls"], input=lines.encode(),
                          env=env, stdout=subprocess.PIPE, check=True)
    wall = time.monotonic() - start
    answers = [json.loads(line) for line in done.stdout.decode().splitlines() if line.strip()]
    ok = sum(1 for a in answers if '"success":true' in json.dumps(a, separators=(",", ":")))
    if ok != UPLOADS:
        raise SystemExit(f"tolva-cli uploaded {ok} of {UPLOADS} files")
    return wall


def main():
    work = pathlib.Path(tempfile.mkdtemp(prefix="tolva-page-bench-"))
    server = UploadServer()
    proxy_env = {"http_proxy": server.proxy, "HTTP_PROXY": server.proxy,
                 "no_proxy": "127.0.0.1,localhost,::1", "NO_PROXY": "127.0.0.1,localhost,::1"}
    app = App(Home(work / "user"), proxy_env, work / "artifacts", "page-bench")
    try:
        if "--uploads" not in sys.argv[1:]:
            table_bench(app, server.port)
        paths = make_images(work / "uploads", [f"u{i:04d}.png" for i in range(UPLOADS)])
        env = dict(os.environ, **proxy_env)
        page_times, cli_times, bridge_times, quiet_times = [], [], [], []
        for _ in range(3):
            server._admin("reset", {})
            page_times.append(page_uploads(app, work / "uploads"))
            server._admin("reset", {})
            quiet_times.append(page_uploads(app, work / "uploads", events=False))
            server._admin("reset", {})
            cli_times.append(cli_uploads(paths, env))
            server._admin("reset", {})
            bridge_times.append(bridge_uploads(app, work / "uploads"))
        cli = median(cli_times)
        print(f"uploads, {UPLOADS} small files: page {median(page_times):6.2f} s vs tolva-cli calls "
              f"{cli:6.2f} s  ratio {median(page_times) / cli:.2f} (target <= 1.3)")
        quiet = median(quiet_times)
        print(f"uploads, {UPLOADS} small files: page with progress {median(page_times):6.2f} s vs "
              f"without {quiet:6.2f} s  ratio {median(page_times) / quiet:.3f} (target <= 1.05)")
        print(f"uploads, {UPLOADS} small files: bridge only, no table {median(bridge_times):6.2f} s  "
              f"ratio {median(bridge_times) / cli:.2f} (for reference)")
    finally:
        app.close()
        server.close()


if __name__ == "__main__":
    main()
