#!/usr/bin/env python3
"""Writes the desktop entry or the AppStream metadata with its texts in every language of the
page's dictionaries (src/locales/i18n-data.js).

    translate_menu_entry.py --i18n I18N_DATA_JS --kind desktop|metainfo TEMPLATE OUT

A template line holding {{key}} names a dictionary text. It is written with the English text,
then once per other language with that language's text: in a desktop entry as Key[locale]=text,
in the metadata as the same element with xml:lang="locale". Every dictionary must hold every key
named; a missing or empty text stops the build.
"""

import argparse
import json
import re
import sys
from xml.sax.saxutils import escape

PLACEHOLDER = re.compile(r"\{\{(\w+)\}\}")


def load_tables(path):
    """The language codes in picker order and the dictionaries, read from the page's data file."""
    text = open(path, encoding="utf-8").read()

    def literal(name, end, bare_keys=()):
        start = text.index("const %s = " % name) + len("const %s = " % name)
        body = text[start:text.index("\n%s;" % end, start) + 2]
        # The generator writes JSON values with a trailing comma after each entry, and the
        # language list's keys as bare words.
        body = re.sub(r",(\s*\n\s*[}\]])", r"\1", body)
        for key in bare_keys:
            body = re.sub(r"([{,] )%s:" % key, r'\1"%s":' % key, body)
        return json.loads(body)

    languages = literal("I18N_LANGUAGES", "]", ("code", "nativeName", "englishName", "rtl"))
    locales = literal("I18N_LOCALES", "}")
    return [lang["code"] for lang in languages], locales


def locale_names(codes):
    """The locale name the desktop and AppStream use for each language tag: language_REGION when
    the list has the language in more than one form (es and es-MX), else the language alone
    (bg-BG is bg, sr-RS is sr, whose default script in the locale names is Cyrillic)."""
    count = {}
    for code in codes:
        count[code.split("-")[0]] = count.get(code.split("-")[0], 0) + 1
    names = {}
    for code in codes:
        language, _, region = code.partition("-")
        names[code] = "%s_%s" % (language, region) if region and count[language] > 1 else language
    if len(set(names.values())) != len(names):
        raise SystemExit("two languages share a locale name: %s" % sorted(names.values()))
    return names


def desktop_value(text):
    if any(ord(c) < 0x20 for c in text):
        raise ValueError("control character")
    return text.replace("\\", "\\\\")


def translate(template, kind, codes, locales):
    names = locale_names(codes)
    out = []
    for line in template.splitlines():
        keys = PLACEHOLDER.findall(line)
        if not keys:
            out.append(line)
            continue

        def fill(code):
            def text(match):
                value = locales[code].get(match.group(1), "")
                if not isinstance(value, str) or not value.strip():
                    raise SystemExit("%s: no text for %s" % (code, match.group(1)))
                return desktop_value(value) if kind == "desktop" else escape(value)
            return PLACEHOLDER.sub(text, line)

        out.append(fill("en"))
        for code in codes:
            if code == "en":
                continue
            localized = fill(code)
            if kind == "desktop":
                key, sep, value = localized.partition("=")
                if not sep:
                    raise SystemExit("not a key=value line: %s" % line)
                out.append("%s[%s]=%s" % (key, names[code], value))
            else:
                tagged, n = re.subn(r"^(\s*<\w+)", r'\1 xml:lang="%s"' % names[code], localized)
                if n != 1:
                    raise SystemExit("no element at the start of: %s" % line)
                out.append(tagged)
    return "\n".join(out) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--i18n", required=True)
    parser.add_argument("--kind", choices=["desktop", "metainfo"], required=True)
    parser.add_argument("template")
    parser.add_argument("out")
    args = parser.parse_args(argv)
    codes, locales = load_tables(args.i18n)
    missing = [code for code in codes if code not in locales]
    if missing:
        raise SystemExit("no dictionary for %s" % missing)
    result = translate(open(args.template, encoding="utf-8").read(), args.kind, codes, locales)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(result)


if __name__ == "__main__":
    main(sys.argv[1:])
