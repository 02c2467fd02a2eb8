"""A bare WebKitGTK page for the start-up benchmark: one GTK window of the shell's size
holding one web view with a trivial page of one message-like row. Prints wall-clock times
(seconds since the epoch) as "loaded <t>" for the load event, "navigation <t>" for the page's
navigation start and "painted <t>" once the page has seen its row painted (the frame after the
row, as the shell's page marks its first timeline row), then stays open until terminated.

Run it with the system python3 (python3-gi and gir1.2-webkit2-4.1)."""
import signal
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

# The row is added by the page's script and reported after the frame that paints it, through
# the title, which the program hears without any bridge of its own.
PAGE = """<!doctype html><html><head><title>bare</title></head><body><main></main><script>
const row = document.createElement("div");
row.setAttribute("data-message-id", "1");
row.textContent = "A bare page's one row.";
document.querySelector("main").appendChild(row);
requestAnimationFrame(() => setTimeout(() => {
  document.title = "painted " + Date.now() + " " + performance.timeOrigin;
}, 0));
</script></body></html>"""


def main():
    window = Gtk.Window(title="bare page")
    window.set_default_size(1100, 900)
    view = WebKit2.WebView()
    window.add(view)

    def on_load_changed(_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            print(f"loaded {time.time():.6f}", flush=True)

    def on_title(_view, _param):
        parts = (view.get_title() or "").split()
        if len(parts) == 3 and parts[0] == "painted":
            print(f"navigation {float(parts[2]) / 1000:.6f}", flush=True)
            print(f"painted {float(parts[1]) / 1000:.6f}", flush=True)

    view.connect("load-changed", on_load_changed)
    view.connect("notify::title", on_title)
    window.connect("destroy", Gtk.main_quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
    view.load_html(PAGE, "http://localhost/")
    window.show_all()
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
