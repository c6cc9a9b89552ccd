"""A desktop notification service of the test's own (org.freedesktop.Notifications, the service
GLib's GNotification talks to outside a sandbox when no org.gtk.Notifications is running), on the
session bus.

usage: notification_service.py

Prints "ready" once it owns the name, then one JSON line per Notify call:
{"id", "app_name", "replaces_id", "summary", "body", "actions", "hints"}. A line "invoke ID ACTION"
on standard input emits ActionInvoked(ID, ACTION), as a click on the notification does; the
service ends when standard input closes.
"""

import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>
"""
PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"


def main():
    loop = GLib.MainLoop()
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    last_id = [0]

    def on_call(connection, sender, path, interface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "tolva", "1", "1.2")))
        elif method == "CloseNotification":
            invocation.return_value(None)
        elif method == "Notify":
            app_name, replaces, _icon, summary, body, actions, hints, _timeout = params.unpack()
            last_id[0] += 1
            print(json.dumps({"id": last_id[0], "app_name": app_name, "replaces_id": replaces,
                              "summary": summary, "body": body, "actions": actions,
                              "hints": {k: str(v) for k, v in hints.items()}}), flush=True)
            invocation.return_value(GLib.Variant("(u)", (last_id[0],)))

    bus.register_object(PATH, info, on_call, None, None)

    def on_input(channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if len(words) == 3 and words[0] == "invoke":
            bus.emit_signal(None, PATH, NAME, "ActionInvoked",
                            GLib.Variant("(us)", (int(words[1]), words[2])))
            bus.flush_sync(None)
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   lambda *_: print("ready", flush=True),
                                   lambda *_: (print("name lost", flush=True), loop.quit()))
    loop.run()


if __name__ == "__main__":
    main()
