"""Start-up figures of the shell beside a bare WebKitGTK page, measured in the same run.

1. Signed out: exec of the shell to the page's load event (the sign-in screen).
2. A bare page: exec of a tiny GTK + WebKitGTK program to its one row painted, as its page
   sees it (the frame after the row; its load event and navigation start beside it).
3. Signed in: exec of the journey shell (test build) to the first painted timeline row, against
   the stand-in services with the demo workspace; a page script the test build adds signs in
   before the client runs and reports the moment the page saw its first message row painted,
   and when the page's navigation started.
4. A longer signed-in session of channel switches and scrolling: memory at its start and end.

Rounds are interleaved: each round runs the bare page and then every build given, so that
the machine's load weighs on all alike. More build folders after the first are measured in the
same rounds (a "before" build beside the current one); each runs its own stand-in services on
its own journey ports.

Memory is PSS (proportional set size, /proc/<pid>/smaps_rollup) of the UI process and of the
web view's web and network processes, read one second after the load event or timeline.
It asserts nothing.

    bench_startup.py <build-dir> <runs> <session-seconds> [other-build-dir...]
"""
import concurrent.futures
import http.server
import json
import os
import queue
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
# The bare page needs the system python with its GObject bindings, whatever python runs this.
SYSTEM_PYTHON = "/usr/bin/python3"
DEMO_EMAIL = "demo2@quorvel.test"
HISTORY_MESSAGES = int(os.environ.get("QUORVEL_BENCH_HISTORY", "1500"))
SETTLE_S = 1.0
KINDS = (("ui", "UI process"), ("web", "web process"), ("network", "network process"))


# ----- processes and memory -----

def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    found, pending = [], [root]
    while pending:
        for child in children.get(pending.pop(), []):
            found.append(child)
            pending.append(child)
    return found


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return "?"


def memory_of(root):
    """PSS in KiB of the UI process and of its web view's processes."""
    memory = {"ui": pss_kib(root), "web": 0, "network": 0, "other": 0}
    for pid in descendants(root):
        name = name_of(pid)
        key = "web" if "WebProces" in name else "network" if "Network" in name else "other"
        memory[key] += pss_kib(pid)
    return memory


def stop(proc):
    if proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def fresh_home():
    home = tempfile.mkdtemp(prefix="quorvel-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config")
    return home, env


def read_marks(proc, markers, timeout_s=60):
    """The first stdout line starting with each marker, until all came or the deadline passed."""
    found = {}
    until = time.monotonic() + timeout_s
    line = ""
    while len(found) < len(markers) and time.monotonic() < until:
        line = wait_for_line(proc, "", until - time.monotonic(), reuse=True)
        if line is None:
            break
        for marker in markers:
            if line.startswith(marker) and marker not in found:
                found[marker] = line
    return found


_pumps = {}


def wait_for_line(proc, marker, timeout_s=60, reuse=False):
    """The first stdout line holding `marker`, read with a deadline; None when it never comes."""
    lines = _pumps.get(proc.pid) if reuse else None
    if lines is None:
        lines = queue.Queue()

        def pump():
            for line in proc.stdout:
                lines.put(line)
            lines.put(None)

        threading.Thread(target=pump, daemon=True).start()
        _pumps[proc.pid] = lines
    until = time.monotonic() + timeout_s
    while time.monotonic() < until:
        try:
            line = lines.get(timeout=until - time.monotonic())
        except queue.Empty:
            break
        if line is None:
            return None
        if marker in line:
            return line
    return None


# ----- the three kinds of start -----

def signed_out_run(binary):
    home, env = fresh_home()
    started = time.monotonic()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        loaded = time.monotonic() - started if wait_for_line(proc, "page loaded:") else None
        time.sleep(SETTLE_S)
        return loaded, memory_of(proc.pid)
    finally:
        stop(proc)
        shutil.rmtree(home, ignore_errors=True)


def bare_run():
    """Seconds from exec to the painted row, with the load event and navigation start beside it."""
    home, env = fresh_home()
    started = time.time()
    proc = subprocess.Popen([SYSTEM_PYTHON, os.path.join(HERE, "bare_page.py")], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        marks = read_marks(proc, ("loaded ", "navigation ", "painted "))

        def at(marker):
            return float(marks[marker].split()[1]) - started if marker in marks else None

        time.sleep(SETTLE_S)
        memory = memory_of(proc.pid)
        memory["loaded"], memory["navigation"] = at("loaded "), at("navigation ")
        return at("painted "), memory
    finally:
        stop(proc)
        shutil.rmtree(home, ignore_errors=True)


class Reports:
    """Receives the page script's reports; session marks read memory on arrival."""

    def __init__(self):
        self.events = queue.Queue()
        self.pid = None
        reports = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("content-length", 0))) or b"{}")
                if body.get("what", "").startswith("session") and reports.pid:
                    body["memory"] = memory_of(reports.pid)
                reports.events.put(body)
                self.send_response(204)
                self.send_header("access-control-allow-origin", "*")
                self.end_headers()

            def log_message(self, *_args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.url = f"{self.origin}/report"

    def wait(self, what, timeout_s):
        until = time.monotonic() + timeout_s
        while time.monotonic() < until:
            try:
                event = self.events.get(timeout=until - time.monotonic())
            except queue.Empty:
                break
            if event.get("what") == what:
                return event
        return None

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def signed_in_run(binary, account, reports, session_seconds=0):
    home, env = fresh_home()
    script = os.path.join(home, "bench-page.js")
    config = dict(account, report=reports.url, sessionSeconds=session_seconds)
    with open(os.path.join(HERE, "bench_startup_page.js")) as template, open(script, "w") as out:
        out.write(template.read().replace("const cfg = BENCH;", f"const cfg = {json.dumps(config)};"))
    env["QUORVEL_BENCH_PAGE_SCRIPT"] = script
    # The page's policy lets it connect only to its services; the reports go to this one too.
    env["QUORVEL_TEST_CONNECT_SRC"] = reports.origin
    while not reports.events.empty():
        reports.events.get()
    started = time.time()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    reports.pid = proc.pid
    try:
        event = reports.wait("timeline", 60)
        timeline = event["at"] / 1000 - started if event else None
        time.sleep(SETTLE_S)
        memory = memory_of(proc.pid)
        memory["stand_in"] = bool(event and event.get("standIn"))
        memory["navigation"] = event["navigation"] / 1000 - started if event and "navigation" in event else None
        memory["trace"] = event.get("trace") if event else None
        session = None
        if session_seconds and event:
            begin = reports.wait("session-start", 30)
            end = reports.wait("session-end", session_seconds + 60) if begin else None
            session = (begin, end)
        return timeline, memory, session
    finally:
        reports.pid = None
        stop(proc)
        shutil.rmtree(home, ignore_errors=True)


# ----- the stand-in services -----

def api(base, token, method, path, body=None):
    request = urllib.request.Request(f"{base}{path}", method=method,
                                     data=json.dumps(body).encode() if body is not None else None)
    if token:
        request.add_header("authorization", f"Bearer {token}")
    if body is not None:
        request.add_header("content-type", "application/json")
    with urllib.request.urlopen(request, timeout=30) as response:
        text = response.read()
        return json.loads(text) if text else None


def port_open(port):
    with socket.socket() as probe:
        probe.settimeout(0.2)
        return probe.connect_ex(("127.0.0.1", port)) == 0


class Services:
    def __init__(self, build_dir, extra_origins=()):
        with open(os.path.join(build_dir, "journey-ports.json")) as f:
            self.ports = json.load(f)
        self.data = tempfile.mkdtemp(prefix="quorvel-bench-services-")
        self.password = os.environ.get("QUORVEL_DEMO_PASSWORD", "quorvel-demo")
        binary = os.path.join(build_dir, "bin", "quorvel-services")
        self.proc = subprocess.Popen(
            [binary, "--data", self.data, "--core-port", str(self.ports["core"]), "--chat-port",
             str(self.ports["chat"]), "--cdn-port", str(self.ports["cdn"]), "--seed", "demo",
             "--allow-origin", "quorvel://localhost", *(a for o in extra_origins for a in ("--allow-origin", o))],
            env=dict(os.environ, QUORVEL_DEMO_PASSWORD=self.password),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        until = time.monotonic() + 20
        while not all(port_open(self.ports[k]) for k in ("core", "chat", "cdn")):
            if time.monotonic() > until or self.proc.poll() is not None:
                self.close()
                raise RuntimeError("quorvel-services did not start on the journey ports "
                                   f"{self.ports} (are the journeys running?)")
            time.sleep(0.1)
        self.core = f"http://127.0.0.1:{self.ports['core']}"
        self.chat = f"http://127.0.0.1:{self.ports['chat']}"

    def account(self):
        """Signs in the demo user and adds a channel with a long history to scroll through."""
        session = api(self.core, None, "POST", "/auth/login",
                      {"email": DEMO_EMAIL, "password": self.password, "explicitWorkspaceSelection": True})
        token = session["token"]
        created = api(self.chat, token, "POST", "/channels",
                      {"name": "bench-history", "description": None, "isPublic": True, "orgId": session["orgId"]})
        channel_id = created["channel"]["id"]

        def post(i):
            api(self.chat, token, "POST", f"/channels/{channel_id}/messages",
                {"text": f"<p>History message {i} with a little <strong>rich</strong> text</p>"})

        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            list(pool.map(post, range(HISTORY_MESSAGES)))
        channels = api(self.chat, token, "GET", "/channels")["channels"]
        names = [c["name"] for c in channels if not c.get("is_dm") and c.get("name")]
        return {"token": token, "userId": str(session["userId"]), "orgId": str(session["orgId"]),
                "channels": names}

    def close(self):
        stop(self.proc)
        shutil.rmtree(self.data, ignore_errors=True)


# ----- report -----

def mib(kib):
    return f"{kib / 1024:.1f}"


def table(title, results, time_label):
    print(title)
    print(f"{'run':>4} {time_label:>22} {'UI PSS (MiB)':>13} {'web PSS (MiB)':>14} {'network PSS (MiB)':>18}")
    for i, (seconds, memory) in enumerate(results, 1):
        shown = f"{seconds * 1000:.0f}" if seconds is not None else "n/a"
        print(f"{i:>4} {shown:>22} {mib(memory['ui']):>13} {mib(memory['web']):>14} {mib(memory['network']):>18}")
    times = [r[0] * 1000 for r in results if r[0] is not None]
    line = "  median"
    if times:
        line += f" {statistics.median(times):.0f} ms (min {min(times):.0f}, max {max(times):.0f});"
    for key, label in KINDS:
        line += f" {label} {mib(statistics.median(r[1][key] for r in results))} MiB;"
    total = statistics.median(sum(r[1][k] for k, _ in KINDS) for r in results)
    print(f"{line} all three {mib(total)} MiB PSS")
    return statistics.median(times) if times else None


def median_of(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) * 1000 if values else None


def shown(ms):
    return f"{ms:.0f} ms" if ms is not None else "n/a"


def print_trace(results):
    """The page's requests and moments in the run whose first row came at the median."""
    timed = sorted((t, m) for t, m, _ in results if t is not None and m.get("trace"))
    if not timed:
        return
    trace = timed[len(timed) // 2][1]["trace"]
    print("  the median run after its navigation start (ms): "
          + "; ".join(f"{name} {at}" for name, at in trace["moments"]))
    if trace.get("busy"):
        print("  busy (no timer ran) from - to: " + ", ".join(f"{a}-{b}" for a, b in trace["busy"]))
    if trace.get("frames"):
        print("  frames (the first, those after a gap over 50 ms, the last): " + ", ".join(map(str, trace["frames"])))
    for name, start, end in trace["resources"]:
        print(f"    {start:>5} - {end:>5}  {name}")


def main():
    build_dirs, runs, session_seconds = [sys.argv[1], *sys.argv[4:]], int(sys.argv[2]), int(sys.argv[3])
    print(f"quorvel start-up over {runs} interleaved rounds ({', '.join(build_dirs)}); memory is PSS "
          f"{SETTLE_S:.0f} s after the mark")

    for build_dir in build_dirs:
        shell = os.path.join(build_dir, "bin", "quorvel")
        signed_out = [signed_out_run(shell) for _ in range(runs)]
        table(f"signed out: exec to load event (sign-in screen), {shell}", signed_out, "load event (ms)")

    builds = [b for b in build_dirs if os.path.exists(os.path.join(b, "bin", "quorvel-e2e"))]
    for missing in sorted(set(build_dirs) - set(builds)):
        print(f"signed in skipped for {missing}: bin/quorvel-e2e is missing (configure with -DQUORVEL_TEST_HOOKS=ON)")
    has_bare = os.path.exists(SYSTEM_PYTHON)
    if not has_bare:
        print(f"bare page skipped: {SYSTEM_PYTHON} is missing")

    services, accounts = {}, {}
    reports = Reports()
    try:
        for build_dir in builds:
            services[build_dir] = Services(build_dir)
            accounts[build_dir] = services[build_dir].account()
        bare, signed_in = [], {b: [] for b in builds}
        for _ in range(runs):
            if has_bare:
                bare.append(bare_run())
            for build_dir in builds:
                signed_in[build_dir].append(
                    signed_in_run(os.path.join(build_dir, "bin", "quorvel-e2e"), accounts[build_dir], reports))

        bare_median = bare_load = None
        if has_bare:
            bare_median = table("bare WebKitGTK page (scripts/rig/bare_page.py): exec to its row painted", bare,
                                "row painted (ms)")
            bare_load = median_of(m["loaded"] for _, m in bare)
            print(f"  load event {shown(bare_load)}, navigation start {shown(median_of(m['navigation'] for _, m in bare))}"
                  " (medians)")
        for build_dir in builds:
            results = signed_in[build_dir]
            timeline_median = table(f"signed in: exec to first painted timeline row, {build_dir}/bin/quorvel-e2e",
                                    [(t, m) for t, m, _ in results], "first row painted (ms)")
            navigation = median_of(m["navigation"] for _, m, _ in results)
            print(f"  navigation start {shown(navigation)} after exec (median)")
            print_trace(results)
            waiting = sum(1 for _, m, _ in results if m["stand_in"])
            print(f"  the composer still waited for the editor at the first timeline in {waiting} of {runs} runs")
            if timeline_median and bare_median:
                print(f"  first timeline row / bare page's row painted: {timeline_median / bare_median:.2f} "
                      f"({timeline_median:.0f} ms / {bare_median:.0f} ms, medians)")
            if timeline_median and bare_load:
                print(f"  first timeline row / bare page's load event: {timeline_median / bare_load:.2f} "
                      f"({timeline_median:.0f} ms / {bare_load:.0f} ms, medians)")
            # Warm start, from the local cache of an earlier run (scripts/rig/bench_warm_start.py).
            import bench_warm_start
            bench_warm_start.report(
                bench_warm_start.warm_runs(os.path.join(build_dir, "bin", "quorvel-e2e"), accounts[build_dir],
                                           reports, runs, fresh_home, stop), bare_median)

        if session_seconds > 0 and builds:
            build_dir = builds[0]
            account = accounts[build_dir]
            print(f"signed-in session of {session_seconds} s ({build_dir}): channel switches over "
                  f"{len(account['channels'])} channels and scrolling back through them (bench-history holds "
                  f"{HISTORY_MESSAGES} messages)")
            _, _, session = signed_in_run(os.path.join(build_dir, "bin", "quorvel-e2e"), account, reports,
                                          session_seconds)
            begin, end = session or (None, None)
            if not begin or not end:
                print("  the session did not complete")
            else:
                for label, mark in (("start", begin), ("end", end)):
                    memory = mark["memory"]
                    parts = "; ".join(f"{name} {mib(memory[key])} MiB" for key, name in KINDS)
                    print(f"  {label:>5}: {parts}; all three {mib(sum(memory[k] for k, _ in KINDS))} MiB PSS")
                print(f"  {end.get('switches', 0)} channel switches, {end.get('steps', 0)} scroll steps "
                      f"in {(end['at'] - begin['at']) / 1000:.0f} s")
    finally:
        reports.close()
        for running in services.values():
            running.close()


if __name__ == "__main__":
    main()
