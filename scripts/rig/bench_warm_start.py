"""Warm start: exec of the journey shell to the first painted timeline when the profile holds
the local cache of an earlier run (the same home each run), beside a cold start (a fresh home
each run) and the bare page's painted row.

One run on the warm home fills the cache and is not counted; then cold and warm runs take
turns. The page script reports, with the first painted timeline, whether the rows painted came
from the cache. It asserts nothing.
"""
import json
import os
import shutil
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Long enough for the cache's background write (changes settle, then an idle moment).
FILL_S = 4.0

# Appended to the start-up page script: tells whether the first painted rows were the cache's.
RESTORED_PROBE = """
(() => {
  if (location.protocol !== "quorvel:") return;
  new MutationObserver((_records, observer) => {
    if (!document.querySelector("main [data-message-id]")) return;
    observer.disconnect();
    const restored = Boolean(document.querySelector("main [data-restored]"));
    requestAnimationFrame(() =>
      setTimeout(() => {
        fetch(REPORT, {
          method: "POST",
          mode: "no-cors",
          body: JSON.stringify({ what: "warm-timeline", at: Date.now(), restored }),
        }).catch(() => undefined);
      }, 0),
    );
  }).observe(document, { childList: true, subtree: true });
})();
"""


def _page_script(home, account, reports):
    script = os.path.join(home, "bench-warm-page.js")
    config = dict(account, report=reports.url, sessionSeconds=0)
    with open(os.path.join(HERE, "bench_startup_page.js")) as template, open(script, "w") as out:
        out.write(template.read().replace("const cfg = BENCH;", f"const cfg = {json.dumps(config)};"))
        out.write(RESTORED_PROBE.replace("REPORT", json.dumps(reports.url)))
    return script


def _run(binary, env, reports, hold_s, stop):
    while not reports.events.empty():
        reports.events.get()
    started = time.time()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        event = reports.wait("warm-timeline", 60)
        if hold_s:
            time.sleep(hold_s)
        if not event:
            return None, False
        return event["at"] / 1000 - started, bool(event.get("restored"))
    finally:
        stop(proc)


def _profile(fresh_home, account, reports):
    home, env = fresh_home()
    env["QUORVEL_BENCH_PAGE_SCRIPT"] = _page_script(home, account, reports)
    # The page reports to a loopback server the page policy does not name otherwise.
    env["QUORVEL_TEST_CONNECT_SRC"] = reports.url.rsplit("/", 1)[0]
    return home, env


def warm_runs(binary, account, reports, runs, fresh_home, stop):
    """Interleaved cold (a fresh home each) and warm (one home, filled once first) starts:
    {"cold": [(seconds or None, painted from the cache)], "warm": [...]}."""
    warm_home, warm_env = _profile(fresh_home, account, reports)
    results = {"cold": [], "warm": []}
    try:
        _run(binary, warm_env, reports, FILL_S, stop)
        for _ in range(runs):
            cold_home, cold_env = _profile(fresh_home, account, reports)
            try:
                results["cold"].append(_run(binary, cold_env, reports, 0, stop))
            finally:
                shutil.rmtree(cold_home, ignore_errors=True)
            results["warm"].append(_run(binary, warm_env, reports, 0, stop))
        return results
    finally:
        shutil.rmtree(warm_home, ignore_errors=True)


def _median(values):
    values = sorted(values)
    middle = len(values) // 2
    return values[middle] if len(values) % 2 else (values[middle - 1] + values[middle]) / 2


def report(results, bare_median_ms):
    print("  signed in, cold (fresh profile) and warm (the profile holds the cache of an earlier run), "
          "interleaved: exec to first painted timeline, bin/quorvel-e2e")
    print(f"{'run':>4} {'cold (ms)':>10} {'warm (ms)':>10}  warm painted from the cache")
    for i, (cold, warm) in enumerate(zip(results["cold"], results["warm"]), 1):
        shown = [f"{r[0] * 1000:.0f}" if r[0] is not None else "n/a" for r in (cold, warm)]
        print(f"{i:>4} {shown[0]:>10} {shown[1]:>10}  {'yes' if warm[1] else 'no'}")
    for kind in ("cold", "warm"):
        times = [r[0] * 1000 for r in results[kind] if r[0] is not None]
        if not times:
            print(f"  {kind}: no timeline was reported")
            continue
        median = _median(times)
        line = f"  {kind}: median {median:.0f} ms (min {min(times):.0f}, max {max(times):.0f})"
        if bare_median_ms:
            line += f"; / bare page's row painted {median / bare_median_ms:.2f} ({bare_median_ms:.0f} ms)"
        print(line)
