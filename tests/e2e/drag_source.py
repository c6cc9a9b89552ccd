"""A small GTK window that offers files as a drag source (text/uri-list), like a file manager.

usage: drag_source.py X Y PATH...

The window appears at X, Y. Prints "ready" once it is shown, "begin" when a drag starts and "end"
when a drag is over (dropped or cancelled).
"""

import pathlib
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    x, y = int(sys.argv[1]), int(sys.argv[2])
    uris = [pathlib.Path(p).absolute().as_uri() for p in sys.argv[3:]]

    window = Gtk.Window(title="Drag source")
    window.set_default_size(200, 120)
    window.move(x, y)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="files"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK,
                        [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
    box.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
    box.connect("drag-begin", lambda *_: print("begin", flush=True))
    box.connect("drag-end", lambda *_: print("end", flush=True))
    window.connect("destroy", Gtk.main_quit)

    def announce(*_):
        print("ready", flush=True)
        return False

    window.connect("map-event", lambda *_: GLib.idle_add(announce))
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
