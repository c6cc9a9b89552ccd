#!/usr/bin/env python3
"""The floors of native/: which code may include which.

Every source file of native/ stands on one floor (the table FLOORS, lowest first). A file may
include, with #include "...", only files of a lower floor, or of its own floor and its own part
of it (tolva-cli and the shell's portable part share a floor and include nothing of each other). The
window's libraries (GTK, GDK, WebKit, JavaScriptCore, libsoup) are included only by the GTK
backend, shell/gtk/; GLib, GIO and libsecret only by it and by platform/linux/. A file that stands
on no floor, or an include that names no file of the tree, is a fault too, so the table keeps up
with the tree.

Usage: check_floors.py [PROJECT_ROOT]   (default: the tree this script is in)
Prints each fault as FILE:LINE: text and exits with 1 when there is any, else 0.
"""

import os
import re
import sys

# The floors, lowest first.
FLOORS = [
    "core base",    # results, JSON, argument decoding, paths, text, the runtime's executors, the
                    # command table itself, and the neutral interfaces each platform implements
    "fs",           # core/fs/: the platform's file access behind one interface
    "local files",  # path expansion, the two exports, the installation settings
    "history",      # the upload history's store
    "upload",       # the upload engine
    "commands",     # the command adapters: name, thread, argument decoding, answer
    "platform",     # the platforms' services behind the core's interfaces
    "front ends",   # tolva-cli, and the shell's portable part
    "window",       # the shell's GTK + WebKitGTK backend
    "app",          # the desktop program's start
]
# (path rule, floor, part), matched in this order; the first rule that matches places a file. A
# rule ending in "/" takes every file under that folder, one ending in ".*" that name with any
# extension, any other rule the files directly in that folder. The parts of one floor include
# nothing of each other.
RULES = [
    ("core/expand.*", "local files", "core"),
    ("core/export_txt.*", "local files", "core"),
    ("core/settings.*", "local files", "core"),
    ("core/xlsx/", "local files", "core"),
    ("core", "core base", "core"),
    ("core/fs/", "fs", "core"),
    ("core/history/", "history", "core"),
    ("core/upload/", "upload", "core"),
    ("core/commands/", "commands", "core"),
    ("platform/", "platform", "platform"),
    ("cli/", "front ends", "cli"),
    ("shell/gtk/", "window", "shell"),
    ("shell/", "front ends", "shell"),
    ("app/", "app", "app"),
]
# Headers the build writes (outside native/), placed as if they stood at this path.
GENERATED = {"core/service_hosts.h": "core/service_hosts.h"}

# The first folder of an angle-bracket include, or the header's name.
WINDOW_LIBRARIES = re.compile(r"^(gtk|gdk|gdk-pixbuf|webkit2?|webkitgtk|jsc|JavaScriptCore|libsoup)"
                              r"(-[0-9.]+)?(/|\.h$)")
GLIB_LIBRARIES = re.compile(r"^(glib|gio|gobject|gmodule|libsecret)(-[0-9.]+)?(/|\.h$)|"
                            r"^glib-object\.h$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".c")


def matches(rule, path):
    if rule.endswith("/"):
        return path.startswith(rule)
    if rule.endswith(".*"):
        return os.path.splitext(path)[0] == rule[:-2]
    return os.path.dirname(path) == rule


def place(path):
    """(floor index, floor name, part) of a path relative to native/, or None."""
    for rule, floor, part in RULES:
        if matches(rule, path):
            return FLOORS.index(floor), floor, part
    return None


def resolve(native, source, target):
    """The included file as a path relative to native/, or None when the tree has none."""
    here = os.path.dirname(source)
    for candidate in (os.path.join(here, target), target):
        full = os.path.normpath(os.path.join(native, candidate))
        rel = os.path.relpath(full, native)
        if not rel.startswith("..") and os.path.isfile(full):
            return rel.replace(os.sep, "/")
    if target in GENERATED:
        return GENERATED[target]
    return None


def sources(native):
    for folder, dirs, files in os.walk(native):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS):
                full = os.path.join(folder, name)
                yield os.path.relpath(full, native).replace(os.sep, "/")


def check(root):
    native = os.path.join(root, "native")
    faults = []
    for source in sources(native):
        where = place(source)
        shown = "native/" + source
        if where is None:
            faults.append(f"{shown}:1: stands on no floor (add its folder to FLOORS in "
                          f"scripts/check_floors.py)")
            continue
        level, floor, part = where
        with open(os.path.join(native, source), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, target = m.groups()
            at = f"{shown}:{number}:"
            if kind == "<":
                window = WINDOW_LIBRARIES.search(target)
                glib = GLIB_LIBRARIES.search(target)
                if window and not source.startswith("shell/gtk/"):
                    faults.append(f"{at} includes <{target}>, a library of the window, which only "
                                  f"shell/gtk/ may include")
                elif glib and not source.startswith(("shell/gtk/", "platform/linux/")):
                    faults.append(f"{at} includes <{target}>, which only shell/gtk/ and "
                                  f"platform/linux/ may include")
                continue
            included = resolve(native, source, target)
            if included is None:
                faults.append(f'{at} includes "{target}", which is no file of native/')
                continue
            there = place(included)
            if there is None:
                faults.append(f'{at} includes "{target}", which stands on no floor')
                continue
            their_level, their_floor, their_part = there
            if their_level > level:
                faults.append(f'{at} includes "{target}" of the floor "{their_floor}", above its '
                              f'own floor "{floor}"')
            elif their_level == level and their_part != part:
                faults.append(f'{at} includes "{target}" of {their_part}, beside it on the floor '
                              f'"{floor}": the parts of one floor include nothing of each other')
    return faults


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    faults = check(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_floors: {len(faults)} include(s) against the floors of native/",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
