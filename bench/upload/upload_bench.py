#!/usr/bin/python3
"""Upload benchmark: tolva-cli against the curl command line, in one run, to one loopback server.

For each configuration (N files of S MiB) it uploads the files through `tolva-cli calls`
(upload_image lines, so the engine and its gate of ten) with the upload history off and on (a
private history, every file's SHA-256 recorded), and with `curl --parallel --parallel-max 10`
(one form per file), R rounds of the three in turn (default 5), all through one loopback endpoint
as their proxy: by default nginx answering at once (bench/fast_endpoint.py), with
`--endpoint scripted` the scripted server of tests/servers. It prints, for each program's median
round, wall and CPU time ratios (tolva-cli / curl), the connections each opened, and peak
resident memory: tolva-cli's against curl's, which streams each file from disk, and against
10 x S + 30 MiB (ten files held whole).

  bench/upload/upload_bench.py [--cli build/bin/tolva-cli] [--config N:S[:sparse] ...] [--rounds R]
Default configurations: 200:1 (target: wall ratio at most 1.05, history on too), 40:50 (target:
memory) and 10:1024:sparse (ten 1 GiB sparse files: memory must stay near curl's, far below one
file).

  bench/upload/upload_bench.py --location [--rounds R]
The cost of taking location data out: 200 JPEG photos of about 0.5 MiB through `tolva-cli calls`,
removal on (the default) against keepLocation true, R rounds of each in turn (default 7), medians;
once with photos that hold no location data (each is walked to its end marker and sent as it is;
target: wall ratio at most 1.02) and once with photos that hold GPS tags (each is copied without
them into memory), with peak RSS.

  bench/upload/upload_bench.py --location-peak MIB
Peak memory while location data is taken out of one large photo: a JPEG of MIB MiB (default 500)
with GPS tags (its scan data made by hand: the walk reads it, nothing decodes it) through
`tolva-cli upload`, removal on against --keep-location; target: removal's peak RSS at most the
file's size plus 64 MiB.

  bench/upload/upload_bench.py --events [--rounds R]
The cost of progress events instead: 200 files of 1 MiB through `tolva-cli calls`, every call
with a requestId (its uploadProgress lines printed) against the same calls without one, R rounds
of each in turn (default 7), compared by their medians; target: wall ratio at most 1.02.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from fast_endpoint import FastEndpoint  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
API = "http://tolva.example/api/1/upload"


class Server:
    def __init__(self):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(ROOT, "tests/servers/upload_server.py"), "--no-bodies"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.port = json.loads(self.process.stdout.readline())["port"]
        self.proxy = "http://127.0.0.1:%d" % self.port
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def admin(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        with self.opener.open(self.proxy + "/_admin/" + path, data) as answer:
            return json.loads(answer.read())

    def reset(self):
        self.admin("reset", {})

    def requests(self):
        """(connection, status) of every request since the last reset()."""
        return [(r["connection"], r.get("status", 0)) for r in self.admin("requests?bodies=0")]

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def peak_rss_sampler(pid, done):
    """A thread that follows the process's own high-water mark (VmHWM) until `done` is set.

    ru_maxrss from wait4 cannot serve: Linux carries the spawning process's high-water mark (this
    script's) into the child at exec, so every child reports at least the script's size."""
    peak = [0.0]

    def follow():
        while not done.is_set():
            try:
                with open("/proc/%d/status" % pid) as status:
                    for line in status:
                        if line.startswith("VmHWM:"):
                            peak[0] = max(peak[0], int(line.split()[1]) / 1024.0)
            except OSError:
                pass
            done.wait(0.01)

    thread = threading.Thread(target=follow, daemon=True)
    thread.start()
    return thread, peak


def measured(command, stdin_text, env, quiet=False):
    """(wall seconds, CPU seconds, peak RSS MiB, exit status) of one child process."""
    start = time.monotonic()
    child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env,
                             stderr=subprocess.DEVNULL if quiet else None)
    done = threading.Event()
    sampler, peak = peak_rss_sampler(child.pid, done)
    child.stdin.write(stdin_text.encode())
    child.stdin.close()
    # Ended but not yet reaped, so that its pid cannot pass to another process while sampled.
    os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
    wall = time.monotonic() - start
    done.set()
    sampler.join()
    _, status, usage = os.wait4(child.pid, 0)
    return wall, usage.ru_utime + usage.ru_stime, peak[0], os.waitstatus_to_exitcode(status)


def run_config(cli, server, count, mib, sparse, work, rounds):
    """tolva-cli calls with the history off and on, and curl, `rounds` times each in turn; the
    round of each whose wall time is the median."""
    files = make_files(work, count, mib, sparse)
    env = dict(os.environ, http_proxy=server.proxy, no_proxy="", NO_PROXY="",
               XDG_DATA_HOME=os.path.join(work, "data"))
    env.pop("HTTP_PROXY", None)
    command = ["curl", "--parallel", "--parallel-max", "10", "-s"]
    for i, f in enumerate(files):
        if i:
            command.append("--next")
        command += ["-o", "/dev/null", "-x", server.proxy, "-H", "Expect:", "-F", "key=k",
                    "-F", "format=json", "-F", "source=@" + f, API]
    runs = {
        "cli hist off": ([cli, "calls"], upload_lines(files, False, history=False), False),
        "cli hist on": ([cli, "calls"], upload_lines(files, False, history=True), False),
        "curl": (command, "", True),  # quiet: its parallel progress meter
    }
    results = {name: [] for name in runs}
    for _ in range(rounds):
        for name, (argv, stdin_text, quiet) in runs.items():
            server.reset()
            r = measured(argv, stdin_text, env, quiet)
            reqs = server.requests()
            results[name].append(r + (len({c for c, _ in reqs}), len(reqs)))
    for f in files:
        os.remove(f)
    return {name: sorted(rs)[len(rs) // 2] for name, rs in results.items()}


def make_files(work, count, mib, sparse=False):
    block = os.urandom(1024 * 1024)
    files = []
    for i in range(count):
        path = os.path.join(work, "f%04d.png" % i)
        with open(path, "wb") as out:
            if sparse:  # a hole: read as zeros, no disk space spent
                out.truncate(mib * 1024 * 1024)
            else:
                for _ in range(mib):
                    out.write(block)
        files.append(path)
    # Read once before either program runs, so that neither pays for filling the page cache (the
    # first to read a sparse file would zero every page of it for the other).
    for path in files:
        with open(path, "rb") as source:
            while source.read(1 << 22):
                pass
    return files


def upload_lines(files, with_ids, keep_location=None, history=None):
    lines = []
    for i, f in enumerate(files):
        args = {"filePath": f, "apiUrl": API, "apiKey": "k", "albumId": None, "isGuest": False}
        if history is not None:
            args["history"] = history
        if with_ids:
            args["requestId"] = "r%d" % i
        if keep_location is not None:
            args["keepLocation"] = keep_location
        lines.append(json.dumps({"command": "upload_image", "args": args}) + "\n")
    return "".join(lines)


def run_events(cli, server, rounds, work):
    """Progress events on against off, rounds of each in turn; medians of wall and CPU time."""
    files = make_files(work, 200, 1)
    env = dict(os.environ, http_proxy=server.proxy, no_proxy="", NO_PROXY="")
    env.pop("HTTP_PROXY", None)
    times = {True: [], False: []}
    lines = {True: upload_lines(files, True), False: upload_lines(files, False)}
    for _ in range(rounds):
        for with_ids in (False, True):
            server.admin("reset", {})
            wall, cpu, _, status = measured([cli, "calls"], lines[with_ids], env)
            if status != 0:
                sys.exit("tolva-cli calls exited %d" % status)
            times[with_ids].append((wall, cpu))
    median = lambda xs: sorted(xs)[len(xs) // 2]
    print("== 200 files of 1 MiB through tolva-cli calls, %d rounds each" % rounds)
    for with_ids, name in ((False, "without requestId"), (True, "with requestId")):
        walls = [w for w, _ in times[with_ids]]
        cpus = [c for _, c in times[with_ids]]
        print("  %-18s wall median %6.3f s (min %6.3f)  cpu median %6.3f s" %
              (name, median(walls), min(walls), median(cpus)))
    wall_ratio = median([w for w, _ in times[True]]) / median([w for w, _ in times[False]])
    cpu_ratio = median([c for _, c in times[True]]) / median([c for _, c in times[False]])
    print("  wall ratio (with / without) %.3f  (target <= 1.02)" % wall_ratio)
    print("  cpu ratio  (with / without) %.3f" % cpu_ratio)


def gps_exif_segment():
    """A JPEG APP1 Exif segment holding GPSLatitudeRef and GPSLatitude only (little-endian TIFF)."""
    import struct
    tiff = b"II*\x00" + struct.pack("<I", 8)
    tiff += struct.pack("<H", 1) + struct.pack("<HHII", 0x8825, 4, 1, 26) + struct.pack("<I", 0)
    tiff += struct.pack("<H", 2) + struct.pack("<HHI", 0x0001, 2, 2) + b"N\x00\x00\x00"
    tiff += struct.pack("<HHII", 0x0002, 5, 3, 56) + struct.pack("<I", 0)
    tiff += struct.pack("<6I", 52, 1, 22, 1, 1234, 100)
    body = b"Exif\x00\x00" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def make_photos(work, count, with_gps):
    """`count` copies of one noisy 1024 x 768 JPEG (about 0.5 MiB), with or without GPS tags."""
    photo = os.path.join(work, "photo.jpg")
    subprocess.run(["convert", "-size", "1024x768", "xc:gray", "+noise", "Random", "-quality", "90",
                    photo], check=True)
    data = open(photo, "rb").read()
    if with_gps:
        data = data[:2] + gps_exif_segment() + data[2:]
    files = []
    for i in range(count):
        path = os.path.join(work, "p%04d.jpg" % i)
        with open(path, "wb") as out:
            out.write(data)
        files.append(path)
    return files


def run_location(cli, server, rounds, work):
    """Location removal on against keepLocation, for photos without and with GPS tags."""
    env = dict(os.environ, http_proxy=server.proxy, no_proxy="", NO_PROXY="")
    env.pop("HTTP_PROXY", None)
    median = lambda xs: sorted(xs)[len(xs) // 2]
    for with_gps in (False, True):
        files = make_photos(work, 200, with_gps)
        times = {False: [], True: []}
        lines = {keep: upload_lines(files, False, keep) for keep in (False, True)}
        for _ in range(rounds):
            for keep in (True, False):
                server.admin("reset", {})
                wall, cpu, rss, status = measured([cli, "calls"], lines[keep], env)
                if status != 0:
                    sys.exit("tolva-cli calls exited %d" % status)
                # Every photo reached the service (one whose rewrite failed would not).
                if len(server.admin("requests?bodies=0")) != len(files):
                    sys.exit("not every photo was uploaded")
                times[keep].append((wall, cpu, rss))
        print("== 200 JPEG photos of %.1f MiB %s GPS tags, %d rounds each" %
              (os.path.getsize(files[0]) / 1048576.0, "with" if with_gps else "without", rounds))
        for keep, name in ((True, "keepLocation"), (False, "removal on")):
            walls = [w for w, _, _ in times[keep]]
            print("  %-13s wall median %6.3f s (min %6.3f)  cpu median %6.3f s  peak RSS %6.1f MiB" %
                  (name, median(walls), min(walls), median([c for _, c, _ in times[keep]]),
                   max(r for _, _, r in times[keep])))
        wall_ratio = median([w for w, _, _ in times[False]]) / median([w for w, _, _ in times[True]])
        cpu_ratio = median([c for _, c, _ in times[False]]) / median([c for _, c, _ in times[True]])
        print("  wall ratio (removal / keep) %.3f%s" % (wall_ratio, "" if with_gps else "  (target <= 1.02)"))
        print("  cpu ratio  (removal / keep) %.3f" % cpu_ratio)
        for f in files:
            os.remove(f)
        sys.stdout.flush()


def make_large_photo(work, mib):
    """A JPEG of about `mib` MiB with GPS tags: a small photo's tables, then scan data of random
    bytes with no 0xFF in them, so that the file's structure reads whole to its end marker."""
    photo = os.path.join(work, "small.jpg")
    subprocess.run(["convert", "-size", "64x64", "xc:gray", "+noise", "Random", photo], check=True)
    data = open(photo, "rb").read()
    sos = data.index(b"\xff\xda")
    head = data[:2] + gps_exif_segment() + data[2:sos + 2 + int.from_bytes(data[sos + 2:sos + 4], "big")]
    path = os.path.join(work, "large.jpg")
    block = os.urandom(1 << 20).replace(b"\xff", b"\x7f")
    with open(path, "wb") as out:
        out.write(head)
        for _ in range(mib):
            out.write(block)
        out.write(b"\xff\xd9")
    return path


def run_location_peak(cli, server, mib, work):
    path = make_large_photo(work, mib)
    size = os.path.getsize(path) / 1048576.0
    env = dict(os.environ, http_proxy=server.proxy, no_proxy="", NO_PROXY="")
    env.pop("HTTP_PROXY", None)
    print("== one JPEG of %.0f MiB with GPS tags through tolva-cli upload" % size)
    for flags, name in ((["--keep-location"], "keepLocation"), ([], "removal on")):
        server.admin("reset", {})
        command = [cli, "upload", "--api-url", API, "--api-key", "k"] + flags + [path]
        wall, cpu, rss, status = measured(command, "", env, quiet=True)
        if status != 0:
            sys.exit("tolva-cli upload exited %d" % status)
        print("  %-13s wall %6.2f s  cpu %6.2f s  peak RSS %7.1f MiB (%.2f x the file)" %
              (name, wall, cpu, rss, rss / size))
        if not flags:
            print("  peak RSS - file size %.1f MiB  (target <= 64)" % (rss - size))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default=os.path.join(ROOT, "build/bin/tolva-cli"))
    parser.add_argument("--config", action="append", help="N:S, N files of S MiB; N:S:sparse, sparse files")
    parser.add_argument("--events", action="store_true", help="progress events on against off")
    parser.add_argument("--location", action="store_true", help="location removal on against off")
    parser.add_argument("--location-peak", type=int, nargs="?", const=500, metavar="MIB",
                        help="peak memory of location removal for one large JPEG")
    parser.add_argument("--rounds", type=int, default=None,
                        help="rounds of each (default 7 with --events or --location, else 5)")
    parser.add_argument("--endpoint", choices=("nginx", "scripted"), default="nginx",
                        help="nginx answering at once (default), or tests/servers/upload_server.py")
    args = parser.parse_args()
    if args.rounds is None:
        args.rounds = 7 if (args.location or args.events) else 5
    if args.location_peak:
        server = Server()
        try:
            with tempfile.TemporaryDirectory(prefix="tolva-bench-") as work:
                run_location_peak(args.cli, server, args.location_peak, work)
        finally:
            server.close()
        return
    if args.location or args.events:
        server = Server()
        try:
            with tempfile.TemporaryDirectory(prefix="tolva-bench-") as work:
                run = run_location if args.location else run_events
                run(args.cli, server, args.rounds, work)
        finally:
            server.close()
        return
    configs = []
    for c in args.config or ["200:1", "40:50", "10:1024:sparse"]:
        fields = c.split(":")
        configs.append((int(fields[0]), int(fields[1]), fields[2:] == ["sparse"]))
    server = FastEndpoint() if args.endpoint == "nginx" else Server()
    print("endpoint: %s, %d rounds of each, medians" % (args.endpoint, args.rounds))
    try:
        with tempfile.TemporaryDirectory(prefix="tolva-bench-") as work:
            for count, mib, sparse in configs:
                r = run_config(args.cli, server, count, mib, sparse, work, args.rounds)
                c = r["curl"]
                print("== %d %sfiles of %d MiB" % (count, "sparse " if sparse else "", mib))
                for name, (wall, cpu, rss, status, conns, reqs) in r.items():
                    print("  %-12s wall %7.3f s  cpu %7.3f s  peak RSS %8.1f MiB  connections %3d"
                          "  requests %4d  exit %d" % (name, wall, cpu, rss, conns, reqs, status))
                for name in ("cli hist off", "cli hist on"):
                    t = r[name]
                    print("  %s: wall ratio (tolva-cli / curl) %.3f  (target <= 1.05)  cpu ratio %.3f"
                          "  peak RSS ratio %.2f (%.1f MiB more; limit 10 x S + 30 = %d MiB)" %
                          (name, t[0] / c[0], t[1] / max(c[1], 1e-9), t[2] / c[2], t[2] - c[2],
                           10 * mib + 30))
                sys.stdout.flush()
    finally:
        server.close()


if __name__ == "__main__":
    main()
