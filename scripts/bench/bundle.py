"""Sizes of the built client: the script the first screen needs and all scripts.

Initial means the entry page's module script and everything it imports statically (the
page's modulepreload links and the static imports inside the chunks); total means every
script under assets/. Sizes are raw and gzip (level 9). It asserts nothing.
"""
import gzip
import html.parser
import os
import re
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


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "build/client"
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

    print(f"client bundle ({root})")
    print(f"{'script':<44} {'raw kB':>8} {'gzip kB':>8}  first screen")
    for name in sorted(scripts, key=lambda n: -table[n][0]):
        raw, packed = table[name]
        print(f"{name:<44} {raw / 1000:>8.1f} {packed / 1000:>8.1f}  {'yes' if name in initial else ''}")
    print(f"initial: {len(initial)} script(s) {total(initial)}")
    print(f"total:   {len(scripts)} script(s) {total(scripts)}")
    for name in css:
        raw, packed = sizes(os.path.join(assets, name))
        print(f"style sheet {name}: {raw / 1000:.1f} kB raw {packed / 1000:.1f} kB gzip")


if __name__ == "__main__":
    main()
