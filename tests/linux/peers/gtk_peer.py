#!/usr/bin/python3
# A GTK 3 peer for drag and drop tests, a 200 x 200 window at X, Y.
#   gtk_peer.py source URI X Y   offers URI as text/uri-list when dragged
#   gtk_peer.py target X Y       prints each dropped URI, then "done"
# Prints "ready" once its window is on screen.
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, Gdk, GLib

mode = sys.argv[1]
args = sys.argv[2:]
uri = args.pop(0) if mode == "source" else None
x, y = int(args[0]), int(args[1])

window = Gtk.Window(title="peer")
window.set_default_size(200, 200)
window.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label=mode))
window.add(box)
targets = [Gtk.TargetEntry.new("text/uri-list", 0, 0)]

if mode == "source":
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, targets, Gdk.DragAction.COPY)

    def data_get(widget, context, selection, info, time):
        selection.set_uris([uri])

    def drag_end(widget, context):
        print("end", flush=True)

    box.connect("drag-data-get", data_get)
    box.connect("drag-end", drag_end)
else:
    box.drag_dest_set(Gtk.DestDefaults.ALL, targets, Gdk.DragAction.COPY)

    def received(widget, context, x, y, selection, info, time):
        for u in selection.get_uris():
            print(u, flush=True)
        print("done", flush=True)
        GLib.timeout_add(200, Gtk.main_quit)

    box.connect("drag-data-received", received)


def mapped(*_):
    GLib.timeout_add(200, lambda: print("ready", flush=True) and False)


window.connect("map-event", mapped)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
