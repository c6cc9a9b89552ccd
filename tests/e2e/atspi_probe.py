#!/usr/bin/python3
"""Reads the page of a running program through AT-SPI, as a screen reader does, and prints what
it found as JSON: the tables (their column headers, attributes and cell texts), the buttons'
names and the live regions (text and attributes) of the web document.

    atspi_probe.py PID...   the program's processes (the window's and the web process)
    atspi_probe.py --press NAME PID...
                            first presses the button of that name (its default action), as a
                            screen reader's user does, once it is there

Run in a process of its own: the AT-SPI client library keeps state for its whole process.
"""

import json
import sys
import time

import pyatspi


def walk(node, depth=0, limit=80):
    yield node
    if depth >= limit:
        return
    try:
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:
        return
    for child in children:
        if child is not None:
            yield from walk(child, depth + 1, limit)


def role(node):
    try:
        return node.getRole()
    except Exception:  # gone meanwhile
        return None


def attributes(node):
    try:
        return dict(a.split(":", 1) for a in node.getAttributes() if ":" in a)
    except Exception:
        return {}


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except Exception:
        return node.name or ""


def deep_text(node):
    """The node's text with each embedded child (U+FFFC) replaced by that child's text; for a
    node without text of its own, its children's texts."""
    if node is None:
        return ""
    text = text_of(node)
    children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    if text == "":
        return "".join(deep_text(child) for child in children)
    rest = iter(children)
    return "".join(deep_text(next(rest, None)) if ch == "\ufffc" else ch for ch in text)


def documents(pids):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        application = desktop.getChildAtIndex(i)
        if application is None:
            continue
        try:
            if application.get_process_id() not in pids:
                continue
        except Exception:
            continue
        for node in walk(application):
            if role(node) == pyatspi.ROLE_DOCUMENT_WEB and node.childCount > 0:
                yield node


def table_of(node):
    table = node.queryTable()
    cells = [[text_of(table.getAccessibleAt(r, c)) for c in range(table.nColumns)]
             for r in range(table.nRows)]
    return {"attributes": attributes(node), "rows": table.nRows,
            "headers": [text_of(table.getColumnHeader(c)) if table.getColumnHeader(c) else None
                        for c in range(table.nColumns)],
            "cells": cells}


def probe(pids):
    for document in documents(pids):
        nodes = list(walk(document))
        return {
            "tables": [table_of(n) for n in nodes if role(n) == pyatspi.ROLE_TABLE],
            "buttons": [n.name for n in nodes if role(n) == pyatspi.ROLE_PUSH_BUTTON],
            "live": [{"text": deep_text(n), "attributes": attributes(n)} for n in nodes
                     if attributes(n).get("live")],
        }
    return None


def press(pids, name):
    """Presses the push button called `name`; false when there is none."""
    for document in documents(pids):
        for node in walk(document):
            if role(node) == pyatspi.ROLE_PUSH_BUTTON and node.name == name:
                node.queryAction().doAction(0)
                return True
    return False


def main():
    args = sys.argv[1:]
    button = None
    if args[:1] == ["--press"]:
        button, args = args[1], args[2:]
    pids = {int(p) for p in args}
    deadline = time.monotonic() + 30
    while button is not None and not press(pids, button):
        if time.monotonic() > deadline:
            sys.exit(f"no button {button!r} in the page")
        time.sleep(0.3)
    while True:
        found = probe(pids)
        if found is not None or time.monotonic() > deadline:
            break
        time.sleep(0.3)
    print(json.dumps(found))


if __name__ == "__main__":
    main()
