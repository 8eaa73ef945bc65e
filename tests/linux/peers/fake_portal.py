#!/usr/bin/python3
# A stand-in for the desktop portal's file chooser on a private session bus.
# Usage: fake_portal.py MODE LOG
#   MODE: answer URI... | early URI... (the Response before the call's reply) | cancel
#         | hang (no Response) | silent (no reply either) | refuse (an error reply)
# Every call and Close is appended to LOG; "ready" on stdout once the name is owned.
import sys
from gi.repository import Gio, GLib

mode = sys.argv[1]
answer = sys.argv[2:-1] if mode in ("answer", "early") else []
log = open(sys.argv[-1], "a", buffering=1)

XML = """
<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SaveFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
</node>"""
REQUEST = """
<node><interface name="org.freedesktop.portal.Request"><method name="Close"/></interface></node>"""

calls = []
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
request_info = Gio.DBusNodeInfo.new_for_xml(REQUEST).interfaces[0]


def on_request(conn, sender, path, iface, method, params, invocation):
    log.write("Close %s\n" % path)
    invocation.return_value(None)


def respond(conn, sender, path):
    if answer:
        results = {"uris": GLib.Variant("as", answer)}
        code = 0
    else:
        results = {}
        code = 1
    conn.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                     GLib.Variant("(ua{sv})", (code, results)))
    return False


def on_call(conn, sender, path, iface, method, params, invocation):
    parent, title, options = params.unpack()
    token = options.get("handle_token", "t")
    handle = "/org/freedesktop/portal/desktop/request/%s/%s" % (
        sender[1:].replace(".", "_"), token)
    log.write("%s parent=%s title=%s options=%s\n" % (method, parent, title, sorted(options.items())))
    if mode == "silent":
        calls.append(invocation)  # kept, never answered
        return
    if mode == "refuse":
        invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "refused")
        return
    conn.register_object(handle, request_info, on_request, None, None)
    if mode == "early":
        respond(conn, sender, handle)
    invocation.return_value(GLib.Variant("(o)", (handle,)))
    if mode in ("answer", "cancel"):
        GLib.timeout_add(50, respond, conn, sender, handle)


info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
bus.register_object("/org/freedesktop/portal/desktop", info, on_call, None, None)


def acquired(conn, name):
    print("ready", flush=True)


Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", 0, acquired, None)
GLib.MainLoop().run()
