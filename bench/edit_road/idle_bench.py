"""Processor time at rest (a measurement, not a test): the program and its WebKit processes
showing a library of 5,000 tracks (200 playlists of 100) with nobody touching the window, over a
span that takes in the page's background syncs (one every 30 s), against a floor: the bare
WebKitGTK window of bench/startup (same size, renderer and page files, no backend) showing the
same page for a span of the same length. Both run under the same Xvfb, one after the other, each
a fresh process through WebKitWebDriver:

    xvfb-run -a -s "-screen 0 1440x900x24 -noreset" python3 bench/edit_road/idle_bench.py \\
        --binary build/src/app/tambolin-test --fake-service build/tests/fake_service \\
        --service-port <port> --floor build/bench/bare_window \\
        --floor-sources build/config/assets/embedded_assets.sources [--seconds 300] [--tracks 5000] \\
        [--variant LABEL=BINARY ...] [--rounds N]

Each `--variant` is another build of the test program (same test port), measured as a side of its
own beside the program and the floor; the sides take turns, each round starting one side later,
so that a change of the machine's load falls on every side.

States: the program signed in on a fresh data folder, the library fetched and drawn, the sync
the page starts after loading ended (its balance request reached the fake service), then
`--settle` seconds; the floor once its page reached DOMContentLoaded, with the start screen's
animations stopped (its bridge never answers, so it never leaves that screen), then `--settle`
seconds.
Figure: the user and system time (utime + stime from /proc/<pid>/stat) of the process and every
process under it, summed, over the span, as a share of one core. The fake service's own time is
not counted. `--seconds 20` makes a short run for a smoke check.
"""

import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from window_bench import (BALANCE_PATH, LibraryService, Window, command_of, in_turns, load_average,  # noqa: E402
                          process_tree, programs_to_compare, temporary_data_home, wait_for_sync_end)
from webdriver import WebKitDriver, children_of  # noqa: E402

HOME_PATH = "/api/app-home.php"
TICKS = os.sysconf("SC_CLK_TCK")
DOM_READY = ("const nav = performance.getEntriesByType('navigation')[0];"
             "return !!nav && nav.domContentLoadedEventStart > 0;")
# The floor's bridge never answers, so its page stays on the start screen, whose spinner alone
# keeps the web process drawing every frame: its animations are stopped, so that the floor is
# the same page at rest.
STILL = ("const style = document.createElement('style');"
         "style.textContent = '*, *::before, *::after { animation: none !important; transition: none !important; }';"
         "document.head.append(style); document.getAnimations().forEach((a) => a.cancel()); return true;")


def cpu_ticks(pid):
    """utime + stime of one process in clock ticks; None when it has gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    # After the command's closing parenthesis: state is field 3, utime 14 and stime 15.
    return int(fields[11]) + int(fields[12])


def tree_ticks(root):
    return {pid: ticks for pid in process_tree(root) if (ticks := cpu_ticks(pid)) is not None}


def measure(root, seconds):
    """Share of one core, in percent, that the process tree used over `seconds`, and per
    process name. A process that starts during the span counts from zero."""
    before = tree_ticks(root)
    began = time.monotonic()
    time.sleep(seconds)
    after = tree_ticks(root)
    elapsed = time.monotonic() - began
    per_name = {}
    for pid, ticks in after.items():
        used = ticks - before.get(pid, 0)
        name = command_of(pid)
        per_name[name] = per_name.get(name, 0) + used
    total = sum(per_name.values())
    share = lambda ticks: 100.0 * ticks / TICKS / elapsed  # noqa: E731
    return share(total), {name: share(t) for name, t in per_name.items()}


def shares_text(total, per_name):
    parts = ", ".join(f"{name} {value:.2f} %" for name, value in sorted(per_name.items()))
    return f"{total:.2f} % of a core ({parts})"


def program_side(options, binary):
    log = lambda name: os.path.join(options.log_folder, f"idle-bench-{name}.log")  # noqa: E731
    with LibraryService(options.fake_service, options.service_port, options.tracks, log("fake-service")) as service, \
            temporary_data_home(options.tracks) as data_home, \
            Window(binary, data_home, log("driver")) as window:
        window.sign_in()
        wait_for_sync_end(service, 0)
        time.sleep(options.settle)
        homes, balances = service.count(HOME_PATH), service.count(BALANCE_PATH)
        total, per_name = measure(window.program, options.seconds)
        syncs = service.count(HOME_PATH) - homes
        ended = service.count(BALANCE_PATH) - balances
        return total, per_name, syncs, ended


def floor_side(options):
    with temporary_data_home("floor") as data_home:
        env = dict(os.environ, XDG_DATA_HOME=data_home)
        with WebKitDriver(env) as driver:
            session = driver.new_session(os.path.abspath(options.floor), [os.path.abspath(options.floor_sources)])
            try:
                floor = children_of(driver.process.pid)[0]
                session.wait_for(DOM_READY, timeout=60, interval=0.05)
                session.execute(STILL)
                time.sleep(options.settle)
                return measure(floor, options.seconds)
            finally:
                session.delete()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--fake-service", required=True)
    parser.add_argument("--service-port", type=int, required=True)
    parser.add_argument("--floor", required=True, help="bench/startup's bare_window")
    parser.add_argument("--floor-sources", required=True, help="the page files for the floor")
    parser.add_argument("--tracks", type=int, default=5000)
    parser.add_argument("--seconds", type=float, default=300.0, help="length of each measured span")
    parser.add_argument("--settle", type=float, default=5.0, help="seconds without input before the span")
    parser.add_argument("--rounds", type=int, default=1, help="rounds of all sides, each starting one side later")
    parser.add_argument("--sides", default=None, help="which sides to measure (default: all)")
    parser.add_argument("--variant", action="append", default=[], metavar="LABEL=BINARY",
                        help="another build of the program measured as a side of its own")
    parser.add_argument("--log-folder", default=os.getcwd(), help="where the fake service's and driver's logs go")
    options = parser.parse_args()
    os.makedirs(options.log_folder, exist_ok=True)

    programs = programs_to_compare(parser, options, reserved=("floor",))
    order = list(programs) + ["floor"]
    if options.sides:
        wanted = options.sides.split(",")
        order = [side for side in order if side in wanted]
    width = max(len(side) for side in order) + 1
    shares = {side: [] for side in order}

    print(f"{options.tracks} tracks, 200 playlists of 100; spans of {options.seconds:.0f} s", flush=True)
    for round_number in range(options.rounds):
        for side in in_turns(order, round_number):
            load_before = load_average()
            if side == "floor":
                total, per_name = floor_side(options)
                print(f"  {side + ':':<{width}} {shares_text(total, per_name)} (load average {load_before} ->"
                      f" {load_average()})", flush=True)
            else:
                total, per_name, syncs, ended = program_side(options, programs[side])
                print(f"  {side + ':':<{width}} {shares_text(total, per_name)}; {syncs} fetches of the library,"
                      f" {ended} syncs ended (load average {load_before} -> {load_average()})", flush=True)
            shares[side].append(total)
    if options.rounds > 1:
        print("medians: " + "; ".join(f"{side} {statistics.median(values):.2f} %" for side, values in shares.items()),
              flush=True)


if __name__ == "__main__":
    main()
