"""Start-up benchmark (a measurement, not a test): the time from a process's start to the page's
DOMContentLoaded and to the first frame painted with the page's first screen, for the program
against a floor, and the memory of each once the page is idle.

The floor is bench/startup/bare_window: a bare WebKitGTK window of the same size, renderer and
page settings that loads the same page files from the same kind of custom scheme, without the
program's backend. Both are started by WebKitWebDriver under the same Xvfb, in turns (program,
floor, then floor, program, ...), each run a process of its own:

    xvfb-run -a -s "-screen 0 1440x900x24" python3 bench/startup/startup_bench.py \\
        --binary build/src/app/tambolin-test --floor build/bench/bare_window \\
        --floor-sources build/config/assets/embedded_assets.sources [--runs 10] [--idle 2]

Each side keeps its own data folder for the whole measurement. Its first run (an empty profile,
nothing of it in the page cache yet) is reported apart and left out of the figures, so every
counted run is a later start with the profile from the runs before it.

The process start is stamped by a launcher that the driver starts in place of each binary: it
writes the wall clock (bash's EPOCHREALTIME, microseconds) and then becomes the binary (exec),
keeping the process. The page's moments are its navigation timing (performance.timeOrigin plus
domContentLoadedEventStart) and its first contentful paint (the paint timing entry
"first-contentful-paint": the document is empty until the page's script draws its first screen,
so the first frame with content is the first with that screen), read once the page has both. RSS and PSS are summed over the
process tree (the program or the floor with its WebKit processes).
"""

import argparse
import os
import shlex
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from webdriver import WebKitDriver, children_of  # noqa: E402

PAGE_TIMES = (
    "const nav = performance.getEntriesByType('navigation')[0];"
    "const paint = performance.getEntriesByName('first-contentful-paint')[0];"
    "return nav && nav.domContentLoadedEventStart > 0 && paint"
    "  ? [performance.timeOrigin, nav.domContentLoadedEventStart, paint.startTime] : null;")


class Side:
    """One of the two programs: its launcher, arguments and data folder."""

    def __init__(self, name, binary, args, work):
        self.name = name
        self.args = list(args)
        self.data_home = os.path.join(work, name + "-data")
        self.stamp = os.path.join(work, name + ".start")
        self.launcher = os.path.join(work, name + ".sh")
        os.makedirs(self.data_home)
        with open(self.launcher, "w") as f:
            f.write("#!/bin/bash\n"
                    f"printf '%s\\n' \"$EPOCHREALTIME\" > {shlex.quote(self.stamp)}\n"
                    f"exec {shlex.quote(os.path.abspath(binary))} \"$@\"\n")
        os.chmod(self.launcher, 0o755)
        # (start to DOMContentLoaded, start to navigation, navigation to DCL, start to the first
        # painted frame) in ms
        self.runs = []
        self.memory = []  # [(command, rss KiB, pss KiB)] per run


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


def one_run(side, idle_seconds):
    """(times in ms, memory per process) of one start of the side's binary."""
    if os.path.exists(side.stamp):
        os.remove(side.stamp)
    env = dict(os.environ, XDG_DATA_HOME=side.data_home)
    with WebKitDriver(env) as driver:
        session = driver.new_session(side.launcher, side.args)
        try:
            program = children_of(driver.process.pid)[0]
            origin, dom_ready, painted = session.wait_for(PAGE_TIMES, timeout=60, interval=0.05)
            with open(side.stamp) as f:
                started = float(f.read()) * 1000.0
            times = (origin + dom_ready - started, origin - started, dom_ready, origin + painted - started)
            time.sleep(idle_seconds)
            memory = [(command_of(p), *memory_kib(p)) for p in process_tree(program)]
        finally:
            session.delete()
    return times, memory


def spread(values):
    return f"median {statistics.median(values):.0f} ms (min {min(values):.0f}, max {max(values):.0f})"


def report_side(side):
    total, to_navigation, navigation, painted = zip(*side.runs)
    print(f"{side.name}: start to DOMContentLoaded {spread(total)} over {len(total)} runs")
    print(f"    start to the first painted frame {spread(painted)}")
    print(f"    start to navigation start {spread(to_navigation)}; navigation start to DOMContentLoaded "
          f"{spread(navigation)}")
    rss = [sum(p[1] for p in run) for run in side.memory]
    pss = [sum(p[2] for p in run) for run in side.memory]
    print(f"    memory once idle: RSS median {statistics.median(rss) / 1024:.1f} MiB "
          f"({min(rss) / 1024:.1f}-{max(rss) / 1024:.1f}), PSS median {statistics.median(pss) / 1024:.1f} MiB "
          f"({min(pss) / 1024:.1f}-{max(pss) / 1024:.1f})")
    for name, p_rss, p_pss in side.memory[-1]:
        print(f"        last run: {name:<24} RSS {p_rss / 1024:7.1f} MiB  PSS {p_pss / 1024:7.1f} MiB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True, help="the program's test build")
    parser.add_argument("--floor", required=True, help="bench/startup's bare_window")
    parser.add_argument("--floor-sources", required=True, help="the page files for the floor")
    parser.add_argument("--runs", type=int, default=10, help="counted runs of each side")
    parser.add_argument("--idle", type=float, default=2.0, help="seconds to wait after the page loaded")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="tambolin-bench-") as work:
        program = Side("program", options.binary, [], work)
        floor = Side("floor", options.floor, [os.path.abspath(options.floor_sources)], work)
        for side in (program, floor):
            times, _ = one_run(side, options.idle)
            print(f"{side.name}, first run (empty profile, not counted): DOMContentLoaded after "
                  f"{times[0]:.0f} ms, first painted frame after {times[3]:.0f} ms")
        pairs, paint_pairs = [], []
        for run in range(options.runs):
            order = (program, floor) if run % 2 == 0 else (floor, program)
            for side in order:
                times, memory = one_run(side, options.idle)
                side.runs.append(times)
                side.memory.append(memory)
            pairs.append(program.runs[-1][0] / floor.runs[-1][0])
            paint_pairs.append(program.runs[-1][3] / floor.runs[-1][3])
            print(f"pair {run + 1} ({order[0].name} first): DOMContentLoaded program {program.runs[-1][0]:.0f} ms, "
                  f"floor {floor.runs[-1][0]:.0f} ms, ratio {pairs[-1]:.2f}; first painted frame program "
                  f"{program.runs[-1][3]:.0f} ms, floor {floor.runs[-1][3]:.0f} ms, ratio {paint_pairs[-1]:.2f}")
        report_side(program)
        report_side(floor)
        program_median = statistics.median(r[0] for r in program.runs)
        floor_median = statistics.median(r[0] for r in floor.runs)
        print(f"ratio program/floor, DOMContentLoaded: of the medians {program_median / floor_median:.2f}; "
              f"pairwise median {statistics.median(pairs):.2f} (min {min(pairs):.2f}, max {max(pairs):.2f}, "
              f"{len(pairs)} pairs)")
        program_paint = statistics.median(r[3] for r in program.runs)
        floor_paint = statistics.median(r[3] for r in floor.runs)
        print(f"ratio program/floor, first painted frame: of the medians {program_paint / floor_paint:.2f}; "
              f"pairwise median {statistics.median(paint_pairs):.2f} (min {min(paint_pairs):.2f}, "
              f"max {max(paint_pairs):.2f}, {len(paint_pairs)} pairs)")
        load = os.getloadavg()
        print(f"load average at the end: {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")


if __name__ == "__main__":
    main()
