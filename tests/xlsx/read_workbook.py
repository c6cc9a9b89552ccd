"""Reads an .xlsx workbook with openpyxl and prints what the export tests check, as JSON.

    /usr/bin/python3 read_workbook.py FILE

Output: {"malformed": ["part: the XML parser's complaint", ...],
         "sheets": [names], "rtl": bool, "widths": {"0": width, ...},
         "cells": [{"row", "col", "value", "bold", "fill", "borders", "link"}, ...],
         "texts": [texts]}
"malformed" lists every XML part of the package (.xml and .rels) that Python's XML parser
(expat) does not take as well-formed XML 1.0; when there is one, nothing else is read.
Rows and columns count from 0. Only cells present in the file are listed; a styled blank cell
has the value "". "fill" is "solid FFFFFF00"-style text or null; "borders" lists the left, right,
top and bottom border styles.
"texts" are the package's distinct texts, sorted (its shared strings, and the strings written
inline in the worksheet) as a spreadsheet program shows them: the file format
writes some characters as _xHHHH_ (the character U+HHHH), which openpyxl leaves as they are (and
it drops every "x005F_", the escape of a literal "_x"), so they are read here from the package's
XML by the format's own rule.
"""
import json
import re
import sys
import zipfile
from xml.etree import ElementTree

import openpyxl
from openpyxl.utils import column_index_from_string


def fill_text(cell):
    fill = cell.fill
    if fill is None or fill.fill_type is None:
        return None
    return f"{fill.fill_type} {fill.fgColor.rgb}"


MAIN_NS = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
ESCAPE = re.compile(r"_x([0-9A-Fa-f]{4})_")


def package_texts(path):
    texts = []
    with zipfile.ZipFile(path) as package:
        names = package.namelist()
        parts = [("xl/sharedStrings.xml", "si")] if "xl/sharedStrings.xml" in names else []
        parts += [(name, "is") for name in names if re.fullmatch(r"xl/worksheets/sheet\d+\.xml", name)]
        for name, element in parts:
            root = ElementTree.fromstring(package.read(name))
            for item in root.iter(MAIN_NS + element):
                raw = "".join(t.text or "" for t in item.iter(MAIN_NS + "t"))
                texts.append(ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), raw))
    # Each text once, in one order, however the workbook stores them (a shared string is there
    # once, an inline one in every cell that holds it).
    return sorted(set(texts))


def malformed_parts(path):
    problems = []
    with zipfile.ZipFile(path) as package:
        for name in package.namelist():
            if not (name.endswith(".xml") or name.endswith(".rels")):
                continue
            try:
                ElementTree.fromstring(package.read(name))
            except ElementTree.ParseError as error:
                problems.append(f"{name}: {error}")
    return problems


def main(path):
    malformed = malformed_parts(path)
    if malformed:
        print(json.dumps({"malformed": malformed, "sheets": [], "rtl": False, "widths": {},
                          "cells": [], "texts": []}))
        return
    workbook = openpyxl.load_workbook(path)
    sheet = workbook.worksheets[0]
    cells = []
    for (row, col), cell in sorted(sheet._cells.items()):
        border = cell.border
        cells.append({
            "row": row - 1,
            "col": col - 1,
            "value": "" if cell.value is None else cell.value,
            "bold": bool(cell.font.b),
            "fill": fill_text(cell),
            "borders": [border.left.style, border.right.style, border.top.style,
                        border.bottom.style],
            "link": cell.hyperlink is not None,
        })
    widths = {}
    for letter, dimension in sheet.column_dimensions.items():
        if dimension.customWidth:
            widths[str(column_index_from_string(letter) - 1)] = dimension.width
    print(json.dumps({
        "malformed": [],
        "sheets": workbook.sheetnames,
        "rtl": bool(sheet.sheet_view.rightToLeft),
        "widths": widths,
        "cells": cells,
        "texts": package_texts(path),
    }))


if __name__ == "__main__":
    main(sys.argv[1])
