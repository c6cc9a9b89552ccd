#!/usr/bin/python3
"""Upload history benchmark, in one run:

1. Queries: a database of 100,000 records (written through the store's own schema: one tolva-cli
   call creates it, then SQLite fills it in one transaction, the triggers keeping the text index),
   then through one `tolva-cli calls` process the first page of history_list (100 records), a
   text search that matches a few records, one that matches many, and a short text (under three
   characters: no index). Each is timed from the request line written to the answer line read,
   the median of R rounds, and set against `SELECT count(*) FROM uploads` on the same file in
   this process (the reference). Target: each answer within 50 ms.

2. Uploads: 1,000 files of 4 KiB uploaded to the loopback server through `tolva-cli calls`
   (upload_image lines), with history on (every answer waits for its record's commit) against
   history off (`"history": false`), R rounds of each in turn, compared by their medians.
   Target: wall ratio at most 1.05.

  bench/history/history_bench.py [--cli build/bin/tolva-cli] [--records N] [--uploads N]
                                 [--rounds R]
"""

import argparse
import hashlib
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "upload"))
from upload_bench import API, ROOT, Server, make_files, measured  # noqa: E402

WORDS = ["sunset", "holiday", "beach", "family", "scan", "receipt", "screenshot", "cat", "dog",
         "garden", "party", "office", "mountain", "river", "city", "night"]


def fill(db_path, count):
    db = sqlite3.connect(db_path)
    now = int(time.time())
    rows = []
    for i in range(count):
        name = "%s-%s-%06d.jpg" % (WORDS[i % len(WORDS)], WORDS[(i // 16) % len(WORDS)], i)
        url = "https://tolvacdn.example/images/%d/%s" % (i, name)
        ok = i % 10 != 0
        rows.append((now - (count - i), "window", "acct-%d" % (i % 3), "Account %d" % (i % 3),
                     "tolva.example", "/home/user/Pictures/" + name, name, 100000 + i,
                     hashlib.sha256(name.encode()).hexdigest(), 1 if ok else 0,
                     url if ok else None, ("http://tolva.example/i/%d" % i) if ok else None,
                     url if ok else None, url if ok else None, None if ok else "Upload failed"))
    db.execute("BEGIN")
    db.executemany("INSERT INTO uploads (time, front_end, account_id, account_name, host, "
                   "file_path, file_name, size, sha256, success, url, url_viewer, medium_url, "
                   "thumb_url, error) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
    db.execute("COMMIT")
    db.close()


def median(xs):
    return sorted(xs)[len(xs) // 2]


def run_queries(cli, records, rounds, work):
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"))
    subprocess.run([cli, "call", "history_status", "{}"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    db_path = os.path.join(work, "data", "com.tolva.uploader", "history.sqlite3")
    # The status call opened the store, which made the schema.
    fill(db_path, records)

    reference = []
    db = sqlite3.connect(db_path)
    for _ in range(rounds):
        start = time.perf_counter()
        db.execute("SELECT count(*) FROM uploads").fetchone()
        reference.append(time.perf_counter() - start)
    db.close()

    queries = [
        ("first page", {"limit": 100}),
        ("text, few matches", {"text": "000123", "limit": 100}),
        ("text, many matches", {"text": "holiday", "limit": 100}),
        ("text, two characters", {"text": "9.", "limit": 100}),
        ("text and account", {"text": "sunset-beach", "accountId": "acct-1", "limit": 100}),
    ]
    child = subprocess.Popen([cli, "calls"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             env=env, text=True, bufsize=1)
    times = {name: [] for name, _ in queries}
    counts = {}
    try:
        # One warm-up call: the store opens (its check of the file included) on the first.
        child.stdin.write(json.dumps({"command": "history_status", "args": {}}) + "\n")
        child.stdin.flush()
        child.stdout.readline()
        for _ in range(rounds):
            for name, args in queries:
                start = time.perf_counter()
                child.stdin.write(json.dumps({"command": "history_list", "args": args}) + "\n")
                child.stdin.flush()
                answer = json.loads(child.stdout.readline())
                times[name].append(time.perf_counter() - start)
                if not answer.get("ok"):
                    sys.exit("history_list failed: %s" % answer)
                counts[name] = len(answer["value"]["records"])
    finally:
        child.stdin.close()
        child.wait()
    ref = median(reference)
    print("== %d records, %d rounds, medians" % (records, rounds))
    print("  reference SELECT count(*)   %7.2f ms" % (ref * 1000))
    for name, _ in queries:
        t = median(times[name])
        print("  %-26s %7.2f ms  (%3d records)  ratio %6.1f  %s" %
              (name, t * 1000, counts[name], t / ref, "ok" if t <= 0.050 else "ABOVE 50 ms"))


def run_uploads(cli, server, count, rounds, work):
    files = make_files(work, count, 0)
    block = os.urandom(4096)
    for f in files:
        with open(f, "wb") as out:
            out.write(block + f.encode())
    env = dict(os.environ, http_proxy=server.proxy, no_proxy="", NO_PROXY="",
               XDG_DATA_HOME=os.path.join(work, "upload-data"))
    env.pop("HTTP_PROXY", None)

    def lines(history):
        out = []
        for f in files:
            args = {"filePath": f, "apiUrl": API, "apiKey": "k", "albumId": None,
                    "isGuest": False, "accountId": "bench", "history": history}
            out.append(json.dumps({"command": "upload_image", "args": args}) + "\n")
        return "".join(out)

    text = {True: lines(True), False: lines(False)}
    times = {True: [], False: []}
    for _ in range(rounds):
        for history in (False, True):
            server.admin("reset", {})
            wall, cpu, _, status = measured([cli, "calls"], text[history], env)
            if status != 0:
                sys.exit("tolva-cli calls exited %d" % status)
            times[history].append((wall, cpu))
    db = sqlite3.connect(os.path.join(work, "upload-data", "com.tolva.uploader",
                                      "history.sqlite3"))
    written = db.execute("SELECT count(*) FROM uploads").fetchone()[0]
    db.close()
    if written != count * rounds:
        sys.exit("expected %d records, found %d" % (count * rounds, written))
    print("== %d uploads of 4 KiB through tolva-cli calls, %d rounds each" % (count, rounds))
    for history, name in ((False, "history off"), (True, "history on")):
        walls = [w for w, _ in times[history]]
        cpus = [c for _, c in times[history]]
        print("  %-12s wall median %6.3f s (min %6.3f)  cpu median %6.3f s" %
              (name, median(walls), min(walls), median(cpus)))
    ratio = median([w for w, _ in times[True]]) / median([w for w, _ in times[False]])
    cpu_ratio = median([c for _, c in times[True]]) / median([c for _, c in times[False]])
    print("  wall ratio (on / off) %.3f  (target <= 1.05)" % ratio)
    print("  cpu ratio  (on / off) %.3f" % cpu_ratio)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default=os.path.join(ROOT, "build/bin/tolva-cli"))
    parser.add_argument("--records", type=int, default=100000)
    parser.add_argument("--uploads", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tolva-bench-") as work:
        run_queries(args.cli, args.records, args.rounds, work)
        server = Server()
        try:
            run_uploads(args.cli, server, args.uploads, args.rounds, work)
        finally:
            server.close()


if __name__ == "__main__":
    main()
