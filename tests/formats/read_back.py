"""Reads result format texts back the way their own readers do, and prints what they read.

    /usr/bin/python3 read_back.py < texts.json

Input: a JSON list of {"format": "markdown" | "html" | "bbcode", "text": TEXT}.
Output: a JSON list, one entry per input:
  markdown (libcmark, the CommonMark reference parser, through ctypes):
    {"shape": the node tree as "type(child,child)" with adjacent text nodes merged,
     "link": the outermost link's destination, "image": the first image's destination,
     "alt": the first image's description as plain text}
  html (Python's html.parser):
    {"shape": the tags as "a(img)", "data": the text outside the tags,
     "href", "src", "alt": the attribute values as read, "attributes": each tag's attribute names}
  bbcode (the tag grammar of the usual boards: a tag's value ends at the first "]", the content of
  [img] at the first "["):
    {"shape": "url(img)" or "unreadable", "url", "img"}
"""
import ctypes
import ctypes.util
import json
import sys
from html.parser import HTMLParser

_lib = ctypes.CDLL(ctypes.util.find_library("cmark") or "libcmark.so")
_lib.cmark_parse_document.restype = ctypes.c_void_p
_lib.cmark_parse_document.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int]
for name in ("cmark_node_first_child", "cmark_node_next"):
    getattr(_lib, name).restype = ctypes.c_void_p
    getattr(_lib, name).argtypes = [ctypes.c_void_p]
for name in ("cmark_node_get_type_string", "cmark_node_get_url", "cmark_node_get_literal"):
    getattr(_lib, name).restype = ctypes.c_char_p
    getattr(_lib, name).argtypes = [ctypes.c_void_p]
_lib.cmark_node_free.argtypes = [ctypes.c_void_p]


def _children(node):
    child = _lib.cmark_node_first_child(node)
    while child:
        yield child
        child = _lib.cmark_node_next(child)


def _text(value):
    return value.decode("utf-8") if value is not None else None


def _plain(node):
    kind = _text(_lib.cmark_node_get_type_string(node))
    if kind in ("text", "code", "html_inline"):
        return _text(_lib.cmark_node_get_literal(node)) or ""
    if kind == "softbreak":
        return "\n"
    return "".join(_plain(c) for c in _children(node))


def read_markdown(text):
    data = text.encode("utf-8")
    doc = _lib.cmark_parse_document(data, len(data), 0)
    found = {"link": None, "image": None, "alt": None}

    def shape(node):
        kind = _text(_lib.cmark_node_get_type_string(node))
        if kind == "link" and found["link"] is None:
            found["link"] = _text(_lib.cmark_node_get_url(node))
        if kind == "image" and found["image"] is None:
            found["image"] = _text(_lib.cmark_node_get_url(node))
            found["alt"] = _plain(node)
        parts = []
        for child in _children(node):
            part = shape(child)
            if not (part == "text" and parts and parts[-1] == "text"):
                parts.append(part)
        return kind + ("(" + ",".join(parts) + ")" if parts else "")

    try:
        found["shape"] = shape(doc)
    finally:
        _lib.cmark_node_free(doc)
    return found


class _Tags(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = [[]]
        self.data = ""
        self.attrs = {}
        self.names = []

    def handle_starttag(self, tag, attrs):
        self.names.append([name for name, _ in attrs])
        for name, value in attrs:
            self.attrs.setdefault(name, value)
        node = [tag, []]
        self.stack[-1].append(node)
        if tag != "img":
            self.stack.append(node[1])

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag != "img":
            self.stack.pop()

    def handle_endtag(self, tag):
        if len(self.stack) > 1:
            self.stack.pop()

    def handle_data(self, data):
        self.data += data


def _tag_shape(nodes):
    return ",".join(tag + ("(" + _tag_shape(kids) + ")" if kids else "") for tag, kids in nodes)


def read_html(text):
    parser = _Tags()
    parser.feed(text)
    parser.close()
    return {
        "shape": _tag_shape(parser.stack[0]),
        "data": parser.data,
        "href": parser.attrs.get("href"),
        "src": parser.attrs.get("src"),
        "alt": parser.attrs.get("alt"),
        "attributes": parser.names,
    }


def read_bbcode(text):
    head, tail = "[url=", "[/img][/url]"
    if not text.startswith(head) or not text.endswith(tail):
        return {"shape": "unreadable", "url": None, "img": None}
    body = text[len(head):-len(tail)]
    url, sep, rest = body.partition("][img]")
    if not sep or "]" in url or "[" in url or "[" in rest or "]" in rest:
        return {"shape": "unreadable", "url": None, "img": None}
    return {"shape": "url(img)", "url": url, "img": rest}


READERS = {"markdown": read_markdown, "html": read_html, "bbcode": read_bbcode}


def main():
    items = json.load(sys.stdin)
    json.dump([READERS[i["format"]](i["text"]) for i in items], sys.stdout, ensure_ascii=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
