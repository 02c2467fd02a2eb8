"""Memory over a long working session, in the shell and in Chromium side by side.

Both run the same page script (bench_memory_page.js) against one set of stand-in services with
big data: a channel of 5,000 messages scrolled back to its first one, channels switched,
threads read, a board of 20 lists of 50 cards browsed and the feed read, over and over for
MINUTES minutes, after 30 s signed in and idle, and a minute idle after it. Every minute it prints the PSS
(/proc/<pid>/smaps_rollup) of the shell's UI, web and network processes, and Chromium's
JavaScript heap, DOM nodes and renderer PSS; at the end, the slope of each over the second half
of the session. Chromium's heap and nodes are what the client holds; what the web process adds
beyond them is the engine's. It asserts nothing.

    bench_memory.py <build-dir> <minutes>
"""
import concurrent.futures
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from bench_startup import KINDS, Reports, Services, api, descendants, fresh_home, memory_of, mib, pss_kib, stop

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
IDLE_S = 30
IDLE_AFTER_S = 60
HISTORY = 5000
LISTS, CARDS = 20, 50
THREADS, REPLIES = 12, 8
POSTS = 40
HISTORY_CHANNEL, THREAD_CHANNEL, BOARD = "bench-5000", "bench-threads", "Bench board"


def seed(services):
    """The demo user's account with the session's big data added to it."""
    core, chat = services.core, services.chat
    session = api(core, None, "POST", "/auth/login",
                  {"email": "demo2@quorvel.test", "password": services.password,
                   "explicitWorkspaceSelection": True})
    token, org = session["token"], session["orgId"]

    def channel(name):
        return api(chat, token, "POST", "/channels",
                   {"name": name, "description": None, "isPublic": True, "orgId": org})["channel"]["id"]

    def many(calls):
        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            return list(pool.map(lambda call: call(), calls))

    history = channel(HISTORY_CHANNEL)
    # The first one alone, so that it is the oldest; the rest in any order.
    api(chat, token, "POST", f"/channels/{history}/messages", {"text": "<p>History message 0, the first</p>"})
    many([lambda i=i: api(chat, token, "POST", f"/channels/{history}/messages",
                          {"text": f"<p>History message {i} with a little <strong>rich</strong> text</p>"})
          for i in range(1, HISTORY)])
    threads = channel(THREAD_CHANNEL)
    parents = [api(chat, token, "POST", f"/channels/{threads}/messages", {"text": f"<p>Topic {i}</p>"})
               for i in range(THREADS)]
    parent_ids = [p.get("message", p)["id"] for p in parents]
    many([lambda p=p, r=r: api(chat, token, "POST", f"/channels/{threads}/threads",
                               {"parentMessageId": p, "text": f"<p>Reply {r} on a topic</p>"})
          for p in parent_ids for r in range(REPLIES)])
    board = api(chat, token, "POST", "/task-boards", {"name": BOARD})["board"]["id"]
    lists = [api(chat, token, "POST", f"/task-boards/{board}/lists", {"name": f"List {i}"})["list"]["id"]
             for i in range(LISTS)]

    def fill(li):
        for c in range(CARDS):
            api(chat, token, "POST", f"/task-lists/{lists[li]}/cards", {"title": f"Card {li}.{c}"})

    many([lambda li=li: fill(li) for li in range(LISTS)])
    for i in range(POSTS):
        api(core, token, "POST", "/posts", {"title": f"Post {i}", "content": f"<p>News number {i}.</p>" * 8})
    channels = api(chat, token, "GET", "/channels")["channels"]
    names = [c["name"] for c in channels if not c.get("is_dm") and c.get("name")
             and c["name"] not in (HISTORY_CHANNEL, THREAD_CHANNEL)]
    return {"token": token, "userId": str(session["userId"]), "orgId": str(org), "channels": names[:4],
            "historyChannel": HISTORY_CHANNEL, "firstHistoryText": "History message 0, the first",
            "threadChannel": THREAD_CHANNEL, "boardName": BOARD, "firstCardTitle": "Card 0.0",
            "firstPostTitle": f"Post {POSTS - 1}"}


def page_script(folder, config):
    path = os.path.join(folder, f"bench-memory-{config['engine']}.js")
    with open(os.path.join(HERE, "bench_memory_page.js")) as template, open(path, "w") as out:
        out.write(template.read().replace("const cfg = BENCH;", f"const cfg = {json.dumps(config)};"))
    return path


class Chromium:
    """scripts/bench/memory.mjs, asked for a sample one line at a time."""

    def __init__(self, build_dir, script):
        self.proc = subprocess.Popen(
            ["node", os.path.join(ROOT, "scripts", "bench", "memory.mjs"), os.path.join(build_dir, "e2e-client"),
             script], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, cwd=ROOT)
        if not json.loads(self.proc.stdout.readline() or "{}").get("ready"):
            raise RuntimeError("scripts/bench/memory.mjs did not start Chromium")
        self.lock = threading.Lock()

    def sample(self):
        with self.lock:
            self.proc.stdin.write("sample\n")
            self.proc.stdin.flush()
            answer = json.loads(self.proc.stdout.readline() or "{}")
        renderers = [p for p in descendants(self.proc.pid) if b"--type=renderer" in cmdline(p)]
        answer["renderer"] = sum(pss_kib(p) for p in renderers)
        return answer

    def close(self):
        try:
            self.proc.stdin.write("stop\n")
            self.proc.stdin.flush()
            self.proc.wait(timeout=20)
        except (OSError, subprocess.TimeoutExpired):
            stop(self.proc)


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read()
    except OSError:
        return b""


def slope(points):
    """Least-squares slope, per minute, of (minute, value) points."""
    if len(points) < 2:
        return 0.0
    mean_x = sum(x for x, _ in points) / len(points)
    mean_y = sum(y for _, y in points) / len(points)
    spread = sum((x - mean_x) ** 2 for x, _ in points)
    return sum((x - mean_x) * (y - mean_y) for x, y in points) / spread if spread else 0.0


COLUMNS = (("ui", "UI"), ("web", "web"), ("network", "network"), ("all", "all three"),
           ("jsHeap", "Cr JS heap"), ("nodes", "Cr DOM nodes"), ("renderer", "Cr renderer"))


def row(minute, shell, chromium):
    values = {k: shell[k] / 1024 for k, _ in KINDS}
    values["all"] = sum(values[k] for k, _ in KINDS)
    values["jsHeap"] = chromium.get("jsHeap", 0) / 2**20
    values["nodes"] = chromium.get("nodes", 0)
    values["renderer"] = chromium.get("renderer", 0) / 1024
    cells = " ".join(f"{values[k]:>{max(8, len(label))}.{0 if k == 'nodes' else 1}f}" for k, label in COLUMNS)
    print(f"{minute:>6} {cells}", flush=True)
    return values


def main():
    # A stopped benchmark still stops what it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    build_dir, minutes = sys.argv[1], int(sys.argv[2])
    journey_shell = os.path.join(build_dir, "bin", "quorvel-e2e")
    if not os.path.exists(journey_shell):
        print("bin/quorvel-e2e is missing (configure with -DQUORVEL_TEST_HOOKS=ON)")
        return
    services = Services(build_dir, extra_origins=("http://127.0.0.1:*",))
    reports = Reports()
    home, env = fresh_home()
    shell = chromium = None
    try:
        started = time.monotonic()
        account = seed(services)
        print(f"memory over a {minutes}-minute session ({build_dir}); seeded {HISTORY} messages, "
              f"{THREADS} threads of {REPLIES}, a board of {LISTS} x {CARDS} cards and {POSTS} posts "
              f"in {time.monotonic() - started:.0f} s", flush=True)
        config = dict(account, report=reports.url, idleSeconds=IDLE_S, sessionSeconds=minutes * 60)
        env["QUORVEL_BENCH_PAGE_SCRIPT"] = page_script(home, dict(config, engine="shell"))
        # The page's policy lets it reach the services only; the reports need their address too.
        env["QUORVEL_TEST_CONNECT_SRC"] = reports.url.rsplit("/", 1)[0]
        shell = subprocess.Popen([journey_shell], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if os.environ.get("QUORVEL_BENCH_CHROMIUM", "1") != "0":
            chromium = Chromium(build_dir, page_script(home, dict(config, engine="chromium")))
        marks = {}

        def wait_for(what):
            while what not in marks:
                event = reports.events.get(timeout=minutes * 60 + 300)
                marks.setdefault(event["what"] + ":" + event.get("engine", ""), event)
                if event.get("engine") == "shell":
                    marks.setdefault(event["what"], event)
            return marks[what]

        wait_for("idle")
        idle = memory_of(shell.pid)
        print(f"signed in, idle {IDLE_S} s: " + "; ".join(f"{label} {mib(idle[k])} MiB" for k, label in KINDS)
              + f"; all three {mib(sum(idle[k] for k, _ in KINDS))} MiB PSS", flush=True)
        print("PSS of the shell's processes and Chromium's figures, in MiB (DOM nodes as a count):")
        print(f"{'minute':>6} " + " ".join(f"{label:>{max(8, len(label))}}" for _, label in COLUMNS), flush=True)
        begin = time.monotonic()
        samples = [(0, row(0, memory_of(shell.pid), chromium.sample() if chromium else {}))]
        for minute in range(1, minutes + 1):
            time.sleep(max(0.0, begin + minute * 60 - time.monotonic()))
            samples.append((minute, row(minute, memory_of(shell.pid), chromium.sample() if chromium else {})))
        # Left alone after the session: what the engine gives back is working memory, what stays it keeps.
        time.sleep(IDLE_AFTER_S)
        print("then idle for a minute:", flush=True)
        row("idle", memory_of(shell.pid), chromium.sample() if chromium else {})
        half = [s for s in samples if s[0] >= minutes / 2]
        print(f"slope over the second half (minutes {half[0][0]}-{minutes}), per minute: "
              + "; ".join(f"{label} {slope([(m, v[k]) for m, v in half]):+.1f}" for k, label in COLUMNS))
        first, last = samples[0][1], samples[-1][1]
        print(f"all three: {first['all']:.0f} -> {last['all']:.0f} MiB ({(last['all'] / first['all'] - 1) * 100:+.0f} %)"
              f"; web {first['web']:.0f} -> {last['web']:.0f}; Chromium JS heap {first['jsHeap']:.1f} -> "
              f"{last['jsHeap']:.1f} MiB, DOM nodes {first['nodes']:.0f} -> {last['nodes']:.0f}")
        for engine in ("shell", "chromium"):
            rounds = [e for e in list(reports.events.queue) if e.get("engine") == engine and e["what"] == "progress"]
            done = rounds[-1] if rounds else {}
            print(f"  {engine}: {done.get('rounds', 0)} whole rounds, {done.get('switches', 0)} switches, "
                  f"{done.get('scrollSteps', 0)} scroll-back steps, {done.get('threads', 0)} threads, "
                  f"{done.get('boardSteps', 0)} board steps, {done.get('feedSteps', 0)} feed steps; scrolling "
                  f"back, frame p95 {done.get('frameP95', 0):.1f} ms over {done.get('frames', 0)} frames")
    finally:
        if chromium:
            chromium.close()
        if shell:
            stop(shell)
        reports.close()
        services.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
