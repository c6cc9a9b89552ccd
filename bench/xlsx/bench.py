"""Times `tolva-cli call export_xlsx` against Python's XlsxWriter writing the same workbook.

    /usr/bin/python3 bench.py TOLVA_CLI [--items N] [--runs R]

Each writer runs as its own process, R times per layout; the median wall time and the largest
peak resident set size are reported. The reference reads the same argument file, writes the same
cells with the same four styles and sets column widths from the longest line of each column.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

REFERENCE = r'''
import json, sys
import xlsxwriter

args = json.load(open(sys.argv[1], encoding="utf-8"))
book = xlsxwriter.Workbook(args["path"])
sheet = book.add_worksheet()
if args["isRtl"]:
    sheet.right_to_left()
caption = book.add_format({"bold": True, "pattern": 1, "bg_color": "#FFFF00", "border": 1})
highlight = book.add_format({"pattern": 1, "bg_color": "#FFFF00", "border": 1})
result_caption = book.add_format({"bold": True, "border": 1})
plain = book.add_format({"border": 1})
labels = args.get("labels") or {"fileName": "Original Filename", "fileStem": "Filename (No Ext)",
                                "result": "Link / Embed Code", "imagePrefix": "Image "}
widest = {}

def put(row, col, text, style):
    sheet.write_string(row, col, text, style)
    longest = max((len(line) for line in text.split("\n")), default=0)
    if longest > widest.get(col, 0):
        widest[col] = longest

def stem(name):
    base = name.rsplit("/", 1)[-1]
    dot = base.rfind(".")
    return base if dot <= 0 or base == ".." else base[:dot]

items = args["items"]
if args["mode"] != "horizontal":
    for col, key in enumerate(("fileName", "fileStem", "result")):
        put(0, col, labels[key], caption)
    for row, item in enumerate(items, start=1):
        put(row, 0, item["fileName"], plain)
        put(row, 1, stem(item["fileName"]), plain)
        put(row, 2, item["url"], plain)
else:
    base, done = 0, 0
    while done < len(items):
        size = 1 if args["perRow"] == 0 else min(args["perRow"], 20, len(items) - done)
        put(base, 0, "", plain)
        put(base + 1, 0, labels["fileName"], caption)
        put(base + 2, 0, labels["fileStem"], caption)
        put(base + 3, 0, labels["result"], result_caption)
        for j in range(1, size + 1):
            item = items[done + j - 1]
            put(base, j, labels["imagePrefix"] + str(j), caption)
            put(base + 1, j, item["fileName"], highlight)
            put(base + 2, j, stem(item["fileName"]), highlight)
            put(base + 3, j, item["url"], plain)
        done += size
        base += 5
for col, chars in widest.items():
    if chars:
        sheet.set_column(col, col, min(chars + 1, 255))
book.close()
'''


def make_items(count):
    items = []
    for i in range(count):
        name = f"IMG_{20240000 + i}_holiday photo {i % 97}.jpg"
        code = format(i * 2654435761 % 16**8, "08x")
        url = f"https://img.tolva.example/images/2024/05/{code}/{name.replace(' ', '%20')}"
        items.append({"fileName": name, "url": f"[url=https://tolva.example/i/{code}][img]{url}[/img][/url]"})
    return items


def run(command, stdin_path=None):
    """Wall seconds and peak RSS (MiB) of one child process; fails loudly on a non-zero exit."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    start = time.perf_counter()
    child = subprocess.Popen(command, stdin=stdin, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    child.returncode = os.waitstatus_to_exitcode(status)
    if stdin_path:
        stdin.close()
    if child.returncode != 0:
        sys.exit(f"{command[0]} failed ({child.returncode}): {err}")
    return wall, usage.ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tolva_cli")
    parser.add_argument("--items", type=int, default=100_000)
    parser.add_argument("--runs", type=int, default=3)
    opts = parser.parse_args()

    items = make_items(opts.items)
    with tempfile.TemporaryDirectory(prefix="tolva-bench-") as work:
        reference = os.path.join(work, "reference.py")
        with open(reference, "w", encoding="utf-8") as out:
            out.write(REFERENCE)
        print(f"{opts.items:,} items, {opts.runs} runs each, median wall time, peak RSS")
        print(f"{'layout':<22}{'tolva-cli':>12}{'XlsxWriter':>12}{'ratio':>8}"
              f"{'tolva MiB':>11}{'Py MiB':>9}")
        ratios = []
        for label, mode, per_row in (("vertical", "vertical", 1),
                                     ("horizontal, perRow 20", "horizontal", 20)):
            files = {}
            for writer in ("tolva", "python"):
                args = {"path": os.path.join(work, f"{writer}-{mode}.xlsx"), "mode": mode,
                        "perRow": per_row, "items": items, "labels": None, "isRtl": False}
                files[writer] = os.path.join(work, f"{writer}-{mode}.json")
                with open(files[writer], "w", encoding="utf-8") as out:
                    json.dump(args, out, ensure_ascii=False)
            timings = {"tolva": [], "python": []}
            for _ in range(opts.runs):
                timings["tolva"].append(
                    run([opts.tolva_cli, "call", "export_xlsx", "-"], files["tolva"]))
                timings["python"].append(run([sys.executable, reference, files["python"]]))
            wall = {w: statistics.median(t[0] for t in timings[w]) for w in timings}
            peak = {w: max(t[1] for t in timings[w]) for w in timings}
            ratio = wall["tolva"] / wall["python"]
            ratios.append(ratio)
            print(f"{label:<22}{wall['tolva']:>11.3f}s{wall['python']:>11.3f}s{ratio:>8.3f}"
                  f"{peak['tolva']:>11.1f}{peak['python']:>9.1f}")
            sizes = [os.path.getsize(os.path.join(work, f"{w}-{mode}.xlsx")) for w in timings]
            print(f"{'':<22}file sizes: tolva {sizes[0]:,} B, XlsxWriter {sizes[1]:,} B")
        print(f"target: wall ratio at most 0.3; worst here {max(ratios):.3f}")


if __name__ == "__main__":
    main()
