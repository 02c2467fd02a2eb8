"""Sizes of the built client: the scripts the first screen waits for and all scripts.

First screen means every script the page requested before its first message row was painted,
signed in, as the page's own resource timing names them (in Debian's Chromium, against the
stand-in services; scripts/bench/first_screen.mjs). Static means the entry page's module script
and what it imports statically (the modulepreload links and the static imports inside the
chunks); total means every script under assets/. Sizes are raw and gzip (level 9). It asserts
nothing.

    bundle.py [build-dir]   (a client folder alone gives the static figures only)
"""
import gzip
import html.parser
import json
import os
import re
import subprocess
import sys

STATIC_IMPORT = re.compile(r"""(?:\bfrom\s*|\bimport\s*)["'](\./[^"']+\.js)["']""")


class EntryPage(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.scripts = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "script" and a.get("type") == "module" and a.get("src"):
            self.scripts.append(a["src"])
        elif tag == "link" and a.get("rel") == "modulepreload" and a.get("href"):
            self.scripts.append(a["href"])


def sizes(path):
    with open(path, "rb") as f:
        data = f.read()
    return len(data), len(gzip.compress(data, 9))


def requested_before_first_timeline(build_dir):
    """The script names the signed-in page requested before its first painted timeline."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "first_screen.mjs")
    try:
        out = subprocess.run(["node", script, build_dir], check=True, capture_output=True, text=True,
                             timeout=120).stdout
    except (OSError, subprocess.SubprocessError) as error:
        detail = getattr(error, "stderr", "") or error
        print(f"first screen not measured: {str(detail).strip().splitlines()[-1:]}")
        return None
    return json.loads(out.strip().splitlines()[-1])


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else "build"
    if os.path.exists(os.path.join(target, "index.html")):
        root, measured = target, None
    else:
        root = os.path.join(target, "e2e-client")
        if not os.path.exists(os.path.join(root, "index.html")):
            root = os.path.join(target, "client")
        measured = requested_before_first_timeline(target) if root.endswith("e2e-client") else None
    assets = os.path.join(root, "assets")
    page = EntryPage()
    with open(os.path.join(root, "index.html"), encoding="utf-8") as f:
        page.feed(f.read())

    initial, queue = set(), [os.path.basename(src) for src in page.scripts]
    while queue:
        name = queue.pop()
        if name in initial or not os.path.exists(os.path.join(assets, name)):
            continue
        initial.add(name)
        with open(os.path.join(assets, name), encoding="utf-8", errors="replace") as f:
            queue.extend(os.path.basename(m) for m in STATIC_IMPORT.findall(f.read()))

    scripts = sorted(n for n in os.listdir(assets) if n.endswith(".js"))
    table = {name: sizes(os.path.join(assets, name)) for name in scripts}
    css = [n for n in os.listdir(assets) if n.endswith(".css")]

    def total(names):
        raw = sum(table[n][0] for n in names)
        packed = sum(table[n][1] for n in names)
        return f"{raw / 1000:8.1f} kB raw {packed / 1000:7.1f} kB gzip"

    first = {s["name"] for s in measured["scripts"]} & set(table) if measured else set()

    def marks(name):
        return ("first screen " if name in first else "") + ("static" if name in initial else "")

    print(f"client bundle ({root})")
    print(f"{'script':<44} {'raw kB':>8} {'gzip kB':>8}  requested before the first timeline / static")
    for name in sorted(scripts, key=lambda n: -table[n][0]):
        raw, packed = table[name]
        print(f"{name:<44} {raw / 1000:>8.1f} {packed / 1000:>8.1f}  {marks(name)}")
    if measured:
        print(f"first screen: {len(first)} script(s) {total(first)} (requested before the first message row "
              f"was painted at {measured['paintedMs']:.0f} ms, by the page's resource timing in Chromium)")
    print(f"static:  {len(initial)} script(s) {total(initial)} (the entry and its static imports)")
    print(f"total:   {len(scripts)} script(s) {total(scripts)}")
    for name in css:
        raw, packed = sizes(os.path.join(assets, name))
        print(f"style sheet {name}: {raw / 1000:.1f} kB raw {packed / 1000:.1f} kB gzip")


if __name__ == "__main__":
    main()
