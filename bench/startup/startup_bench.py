"""Start-up benchmark of the real program (not a test): the time from the process's start to the
page's DOMContentLoaded, and the memory of the program with its web processes once the page is
idle. Runs the test build through WebKitWebDriver under Xvfb:

    xvfb-run -a -s "-screen 0 1440x900x24" python3 bench/startup/startup_bench.py \\
        --binary build/src/app/tambolin-test [--runs 5] [--idle 2]

The process start comes from /proc (clock ticks since boot plus the boot time), the page's
moment from its navigation timing; RSS and PSS are summed over the program's process tree.
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from webdriver import WebKitDriver, children_of  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def boot_time():
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("btime "):
                return int(line.split()[1])
    raise RuntimeError("no btime in /proc/stat")


def start_epoch_ms(pid):
    with open(f"/proc/{pid}/stat", "rb") as f:
        stat = f.read().decode("utf-8", "replace")
    start_ticks = int(stat[stat.rfind(")") + 2:].split()[19])
    return (boot_time() + start_ticks / TICKS) * 1000.0


def process_tree(root):
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children_of(pid))
    return tree


def memory_kib(pid):
    """(rss, pss) in KiB, from smaps_rollup (0, 0 when the process has gone)."""
    rss = pss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def command_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def one_run(binary, env, idle_seconds):
    with WebKitDriver(env) as driver:
        session = driver.new_session(binary)
        try:
            program = children_of(driver.process.pid)[0]
            dom_ready = session.wait_for(
                "const nav = performance.getEntriesByType('navigation')[0];"
                "return nav && nav.domContentLoadedEventStart > 0"
                "  ? performance.timeOrigin + nav.domContentLoadedEventStart : 0;")
            startup_ms = dom_ready - start_epoch_ms(program)
            time.sleep(idle_seconds)
            per_process = [(command_of(p), *memory_kib(p)) for p in process_tree(program)]
        finally:
            session.delete()
    return startup_ms, per_process


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=2.0, help="seconds to wait after the page loaded")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="tambolin-bench-") as data_home:
        env = dict(os.environ, XDG_DATA_HOME=data_home)
        startups, rss_totals, pss_totals = [], [], []
        for run in range(options.runs):
            startup_ms, per_process = one_run(options.binary, env, options.idle)
            rss = sum(p[1] for p in per_process)
            pss = sum(p[2] for p in per_process)
            startups.append(startup_ms)
            rss_totals.append(rss)
            pss_totals.append(pss)
            kind = "first start, empty profile" if run == 0 else "later start"
            print(f"run {run + 1} ({kind}): DOMContentLoaded after {startup_ms:.0f} ms; "
                  f"RSS {rss / 1024:.1f} MiB, PSS {pss / 1024:.1f} MiB over {len(per_process)} processes")
            for name, p_rss, p_pss in per_process:
                print(f"    {name:<24} RSS {p_rss / 1024:7.1f} MiB  PSS {p_pss / 1024:7.1f} MiB")
        print(f"start to DOMContentLoaded: median {statistics.median(startups):.0f} ms "
              f"(min {min(startups):.0f}, max {max(startups):.0f}, {len(startups)} runs; "
              f"process start resolution {1000 / TICKS:.0f} ms)")
        print(f"memory once idle: RSS median {statistics.median(rss_totals) / 1024:.1f} MiB, "
              f"PSS median {statistics.median(pss_totals) / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
