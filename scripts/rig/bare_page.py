"""A bare WebKitGTK page for the start-up benchmark: one GTK window of the shell's size
holding one web view with a trivial page. Prints the wall-clock time of the load event
(seconds since the epoch) as "loaded <t>" and then stays open until terminated.

Run it with the system python3 (python3-gi and gir1.2-webkit2-4.1)."""
import signal
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

PAGE = "<!doctype html><html><head><title>bare</title></head><body><p>A bare page.</p></body></html>"


def main():
    window = Gtk.Window(title="bare page")
    window.set_default_size(1100, 900)
    view = WebKit2.WebView()
    window.add(view)

    def on_load_changed(_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            print(f"loaded {time.time():.6f}", flush=True)

    view.connect("load-changed", on_load_changed)
    window.connect("destroy", Gtk.main_quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
    view.load_html(PAGE, "http://localhost/")
    window.show_all()
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
