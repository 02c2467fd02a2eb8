"""Start-up figures of the shell: exec to load event, and memory after load."""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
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
    found, queue = [], [root]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return "?"


def one_run(binary):
    home = tempfile.mkdtemp(prefix="quorvel-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache")
    started = time.monotonic()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    loaded = None
    for line in proc.stdout:
        if "page loaded:" in line:
            loaded = time.monotonic() - started
            break
    time.sleep(1.0)  # let the page settle before reading memory
    memory = {"ui": rss_kib(proc.pid), "web": 0, "network": 0, "other": 0}
    for pid in descendants(proc.pid):
        name = name_of(pid)
        key = "web" if "WebProces" in name else "network" if "Network" in name else "other"
        memory[key] += rss_kib(pid)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
    subprocess.run(["rm", "-rf", home])
    return loaded, memory


def main():
    binary, runs = sys.argv[1], int(sys.argv[2])
    results = [one_run(binary) for _ in range(runs)]
    print(f"quorvel start-up over {runs} runs ({binary})")
    print(f"{'run':>4} {'load event (ms)':>16} {'UI RSS (MiB)':>13} {'web RSS (MiB)':>14} {'network RSS (MiB)':>18}")
    for i, (loaded, memory) in enumerate(results, 1):
        shown = f"{loaded * 1000:.0f}" if loaded is not None else "n/a"
        print(f"{i:>4} {shown:>16} {memory['ui'] / 1024:>13.1f} {memory['web'] / 1024:>14.1f} "
              f"{memory['network'] / 1024:>18.1f}")
    times = [r[0] * 1000 for r in results if r[0] is not None]
    if times:
        print(f"load event: median {statistics.median(times):.0f} ms, min {min(times):.0f} ms, max {max(times):.0f} ms")
    for key, label in (("ui", "UI process"), ("web", "web process"), ("network", "network process")):
        values = [r[1][key] / 1024 for r in results]
        print(f"{label} RSS: median {statistics.median(values):.1f} MiB")


if __name__ == "__main__":
    main()
