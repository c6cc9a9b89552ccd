#!/usr/bin/python3
"""Writes src/locales/i18n-data.js from a folder of dictionaries.

Usage:
  scripts/build_i18n.py --src DIR [--languages FILE] [--service FILE] [--out FILE] [--skip-invalid]

DIR holds one dictionary per language as <code>.json (a flat object of translation
key -> text); en.json is required. The language list (languages.json, by default
DIR/languages.json) gives the 95 languages in picker order, each with code,
nativeName, englishName and rtl. Every dictionary is checked against the English one
(same keys, same placeholders in the same order, the fixed texts, the service host);
an invalid dictionary stops the run, or is left out with a warning under
--skip-invalid. Languages without a dictionary are listed but fall back to English.
"""

import argparse
import json
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SAME_IN_EVERY_LANGUAGE = (
    "windowTitle", "formatBbcode", "formatMarkdown", "formatHtml", "colIndex",
    "siteApiUrlPlaceholder", "txtFilePrefix", "xlsxVerticalPrefix", "xlsxHorizontalPrefix",
)
NO_TRAILING_BLANK_PREFIX = ("zh-CN", "zh-TW", "ja")
PLACEHOLDER = re.compile(r"\{(\w+)\}")


def load_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def check_languages(languages):
    errors = []
    if not isinstance(languages, list):
        return ["language list is not an array"]
    seen = set()
    for i, entry in enumerate(languages):
        if not isinstance(entry, dict) or set(entry) != {"code", "nativeName", "englishName", "rtl"}:
            errors.append(f"language entry {i}: needs exactly code, nativeName, englishName, rtl")
            continue
        if not all(isinstance(entry[k], str) and entry[k] for k in ("code", "nativeName", "englishName")):
            errors.append(f"language entry {i}: empty or non-text name")
        if not isinstance(entry["rtl"], bool):
            errors.append(f"language entry {i}: rtl is not true/false")
        if entry["code"] in seen:
            errors.append(f"language entry {i}: duplicate code {entry['code']}")
        seen.add(entry["code"])
    if languages and languages[0].get("code") != "en":
        errors.append("the first language must be en")
    return errors


def check_english(en, main_host):
    errors = []
    want_url = f"https://{main_host}/api/1/upload"
    if en.get("siteApiUrlPlaceholder") != want_url:
        errors.append(f"siteApiUrlPlaceholder must be {want_url}")
    for k, v in en.items():
        if not isinstance(v, str):
            errors.append(f"{k}: not a text")
    return errors


def check_dictionary(code, d, en, main_host):
    """Returns the list of rule violations of one non-English dictionary."""
    if not isinstance(d, dict):
        return ["not an object"]
    errors = []
    if set(d) != set(en):
        errors.append(f"keys: missing {sorted(set(en) - set(d))} extra {sorted(set(d) - set(en))}")
    for k, v in d.items():
        if k not in en:
            continue
        if not isinstance(v, str):
            errors.append(f"{k}: not a text")
            continue
        if not v.strip() and k != "xlsxColImagePrefix":
            errors.append(f"{k}: empty")
        if PLACEHOLDER.findall(v) != PLACEHOLDER.findall(en[k]):
            errors.append(f"{k}: placeholders {PLACEHOLDER.findall(v)} != {PLACEHOLDER.findall(en[k])}")
    for k in SAME_IN_EVERY_LANGUAGE:
        if d.get(k) != en.get(k):
            errors.append(f"{k}: must equal the English text")
    if "tolva" not in d.get("siteNamePlaceholder", ""):
        errors.append("siteNamePlaceholder: must give tolva as its example")
    if main_host not in d.get("siteApiKeyHelp", ""):
        errors.append(f"siteApiKeyHelp: must name {main_host}")
    if not d.get("exportVerticalXlsx", "").startswith("↕"):
        errors.append("exportVerticalXlsx: must begin with ↕")
    if not d.get("exportHorizontalXlsx", "").startswith("↔"):
        errors.append("exportHorizontalXlsx: must begin with ↔")
    for k, ext in (("exportTxt", ".txt"), ("exportVerticalXlsx", ".xlsx"), ("exportHorizontalXlsx", ".xlsx")):
        if ext not in d.get(k, ""):
            errors.append(f"{k}: must keep {ext}")
    for k, end in (("presetComma", "(,)"), ("presetPipe", "(|)"), ("presetSemicolon", "(;)")):
        if not d.get(k, "").endswith(end):
            errors.append(f"{k}: must end with {end}")
    if d.get("statsSummary", "").count("·") != 2:
        errors.append("statsSummary: must separate its parts with ·")
    prefix = d.get("xlsxColImagePrefix", "")
    if code in NO_TRAILING_BLANK_PREFIX:
        if prefix.endswith(" "):
            errors.append("xlsxColImagePrefix: must not end with a blank")
    elif not prefix.endswith(" "):
        errors.append("xlsxColImagePrefix: must end with a blank")
    return errors


def js_string(text):
    return json.dumps(text, ensure_ascii=False)


def render(languages, dictionaries, key_order):
    out = [
        "// Generated by scripts/build_i18n.py; edit the dictionaries and run it again.",
        "// I18N_LANGUAGES: the language picker's entries in order.",
        "// I18N_LOCALES: one dictionary per language code; missing keys fall back to English.",
        "",
        "const I18N_LANGUAGES = [",
    ]
    for lang in languages:
        out.append(
            "  { code: %s, nativeName: %s, englishName: %s, rtl: %s },"
            % (js_string(lang["code"]), js_string(lang["nativeName"]),
               js_string(lang["englishName"]), "true" if lang["rtl"] else "false"))
    out.append("];")
    out.append("")
    out.append("const I18N_LOCALES = {")
    for lang in languages:
        code = lang["code"]
        if code not in dictionaries:
            continue
        d = dictionaries[code]
        out.append("  %s: {" % js_string(code))
        for k in key_order:
            out.append("    %s: %s," % (js_string(k), js_string(d[k])))
        out.append("  },")
    out.append("};")
    out.append("")
    return "\n".join(out)


def main(argv):
    ap = argparse.ArgumentParser(description="Build src/locales/i18n-data.js")
    ap.add_argument("--src", required=True, help="folder of <code>.json dictionaries")
    ap.add_argument("--languages", help="language list (default: SRC/languages.json)")
    ap.add_argument("--service", default=os.path.join(ROOT, "config", "service.json"))
    ap.add_argument("--out", default=os.path.join(ROOT, "src", "locales", "i18n-data.js"))
    ap.add_argument("--skip-invalid", action="store_true",
                    help="leave out invalid dictionaries instead of failing")
    args = ap.parse_args(argv)

    languages = load_json(args.languages or os.path.join(args.src, "languages.json"))
    main_host = load_json(args.service)["mainHost"]
    errors = check_languages(languages)
    en = load_json(os.path.join(args.src, "en.json"))
    errors += ["en: " + e for e in check_english(en, main_host)]
    if errors:
        print("\n".join(errors), file=sys.stderr)
        return 1

    dictionaries = {"en": en}
    failed = False
    for lang in languages[1:]:
        code = lang["code"]
        path = os.path.join(args.src, code + ".json")
        if not os.path.exists(path):
            continue
        try:
            d = load_json(path)
        except (OSError, ValueError) as e:
            problems = [f"unreadable: {e}"]
        else:
            problems = check_dictionary(code, d, en, main_host)
        if problems:
            print(f"{code}: " + "; ".join(problems), file=sys.stderr)
            if not args.skip_invalid:
                failed = True
            continue
        dictionaries[code] = d
    if failed:
        return 1

    text = render(languages, dictionaries, list(en))
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    missing = [l["code"] for l in languages if l["code"] not in dictionaries]
    print(f"wrote {args.out}: {len(languages)} languages, {len(dictionaries)} dictionaries"
          + (f" (falling back to English: {' '.join(missing)})" if missing else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
