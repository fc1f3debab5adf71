"""Memory benchmark of the real window (not a test): the resident memory of the program's own
process (the one that owns the GTK window and runs the backend) once the library is loaded, on
libraries of 1,000, 5,000 and 20,000 tracks with 200 playlists of 100, and at the largest size
after each of ten rounds of loads, edits and syncs, with the web process that draws the page
beside it: each line gives both, and the headline at the end gives each process after load,
after the last round and their ratio. Runs the test build through WebKitWebDriver under Xvfb against
the standalone fake service on the test build's port:

    xvfb-run -a -s "-screen 0 1440x900x24 -noreset" python3 bench/edit_road/memory_bench.py \\
        --binary build/tambolin-test --fake-service build/tests/fake_service --service-port <port> \\
        [--sizes 1000,5000,20000] [--rounds 10] [--idle 3] [--log-folder build/bench-logs] \\
        [--variant LABEL=BINARY ...] [--turns N] [--kinds]

Each `--variant` is another build of the test program (same test port), measured the same way as a
side of its own; with `--turns`, every side runs that many times, taking turns, each turn starting
one side later.

States:
- "after load": signed in on a fresh data folder, the library fetched from the service and
  drawn, the sync the page starts after loading ended (its balance request reached the fake
  service), then `--idle` seconds without input.
- "after round k" (largest size only): each round is a load (the page loaded again with
  WebDriver's Refresh: the page starts, restores the session and loads the library, as at every
  start), four edits pressed in the page (rename, move a track up, remove one, add one through
  the track picker: edit_bench.py's presses), each followed by the sync the page starts, then a
  sync pressed from the playlist menu ("Sincronizar ahora"); then `--idle` seconds.
Figures: VmRSS (and the peak, VmHWM) from /proc/<pid>/status and Pss from smaps_rollup; with
`--kinds`, the web process's resident memory after load and after the last round split by kind
(glibc's main heap, other anonymous memory, files) from its smaps.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from edit_bench import EditRounds  # noqa: E402
from window_bench import (BALANCE_PATH, LibraryService, Window, in_turns, load_average,  # noqa: E402
                          programs_to_compare, resident_by_kind, resident_by_kind_text, temporary_data_home,
                          wait_for_sync_end, web_process_of, window_memory)


def memory_line(label, memory):
    program, web, others = memory["program"], memory["web"], memory["others"]
    line = f"  {label:<16} program RSS {program['rss']:7.1f} MiB (peak {program['hwm']:7.1f}), PSS {program['pss']:7.1f}"
    line += f" | web process RSS {web['rss']:7.1f}, PSS {web['pss']:7.1f}" if web else " | no web process"
    return line + f" | others RSS {others['rss']:6.1f}, PSS {others['pss']:6.1f}"


def headline(after_load, last, rounds):
    """Both processes after load and after the last round, with the ratio of each."""
    parts = []
    for name, key in (("program", "program"), ("web process", "web")):
        if after_load[key] is None or last[key] is None:
            parts.append(f"{name}: not found")
            continue
        before, after = after_load[key]["rss"], last[key]["rss"]
        parts.append(f"{name} RSS {before:.1f} MiB after load, {after:.1f} MiB after {rounds} rounds, "
                     f"{after / before:.2f}x")
    return "headline: " + "; ".join(parts)


def print_kinds(options, window, label):
    pid = web_process_of(window) if options.kinds else None
    if pid is not None:
        print(f"    web process {label}: {resident_by_kind_text(resident_by_kind(pid))}", flush=True)


def reload_page(window, service):
    """Loads the page again (WebDriver's Refresh; the shared client does not wrap it) and waits for
    the library and the sync the page starts after loading."""
    before = service.count(BALANCE_PATH)
    window.session._call("POST", "/refresh", {}, timeout=300)  # noqa: SLF001
    window.wait("return document.readyState === 'complete';")
    window.wait_for_library()
    wait_for_sync_end(service, before)
    window.install_probe()


def run_size(options, binary, size, rounds):
    with LibraryService(options.fake_service, options.service_port, size,
                        os.path.join(options.log_folder, f"memory-bench-{size}-fake-service.log")) as service, \
            temporary_data_home(size) as data_home, \
            Window(binary, data_home, os.path.join(options.log_folder, f"memory-bench-{size}-driver.log")) as window:
        window.sign_in()
        wait_for_sync_end(service, 0)
        window.install_probe()
        time.sleep(options.idle)
        after_load = window_memory(window)
        print(memory_line("after load", after_load) + f" (load average {load_average()})", flush=True)
        print_kinds(options, window, "after load")
        if rounds == 0:
            return None
        edits = EditRounds(window, service)
        steps = {}
        memory = after_load
        for round_number in range(1, rounds + 1):
            reload_page(window, service)
            for action in ("rename", "reorder", "remove"):
                edits.quiet_press(getattr(edits, action))
            edits.quiet_press(lambda: edits.add(steps))
            edits.sync_from_menu()
            time.sleep(options.idle)
            memory = window_memory(window)
            ratio = memory["program"]["rss"] / after_load["program"]["rss"]
            line = memory_line(f"after round {round_number}", memory) + f" | program RSS {ratio:.2f}x"
            if memory["web"] and after_load["web"]:
                line += f", web process RSS {memory['web']['rss'] / after_load['web']['rss']:.2f}x"
            print(line + f" after load (load average {load_average()})", flush=True)
        print_kinds(options, window, f"after {rounds} rounds")
        print(headline(after_load, memory, rounds) + f" (load average {load_average()})", flush=True)
        return headline(after_load, memory, rounds)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--fake-service", required=True)
    parser.add_argument("--service-port", type=int, required=True)
    parser.add_argument("--sizes", default="1000,5000,20000")
    parser.add_argument("--rounds", type=int, default=10, help="rounds of loads, edits and syncs at the largest size")
    parser.add_argument("--idle", type=float, default=3.0, help="seconds without input before each reading")
    parser.add_argument("--log-folder", default=os.getcwd(), help="where the fake service's and driver's logs go")
    parser.add_argument("--variant", action="append", default=[], metavar="LABEL=BINARY",
                        help="another build of the program measured as a side of its own")
    parser.add_argument("--turns", type=int, default=1, help="runs of every side, taking turns")
    parser.add_argument("--kinds", action="store_true", help="the web process's memory by kind, from its smaps")
    options = parser.parse_args()
    os.makedirs(options.log_folder, exist_ok=True)

    programs = programs_to_compare(parser, options)
    order = list(programs)
    headlines = []
    sizes = sorted(int(s) for s in options.sizes.split(","))
    for turn in range(options.turns):
        for side in in_turns(order, turn):
            for size in sizes:
                print(f"{side}: {size} tracks, 200 playlists of 100", flush=True)
                last = run_size(options, programs[side], size, options.rounds if size == sizes[-1] else 0)
                if last:
                    headlines.append(f"{side}, turn {turn + 1}: {last}")
    if len(headlines) > 1:
        print("\n".join(headlines), flush=True)


if __name__ == "__main__":
    main()
