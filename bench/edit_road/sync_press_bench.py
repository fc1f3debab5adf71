"""A sync pressed in the real window (a measurement, not a test): from the press of "Sincronizar
ahora" in the playlist menu to the screen showing the library the sync brought, with one change
queued, on a library of 5,000 tracks (200 playlists of 100) by default. Runs the test build
through WebKitWebDriver under Xvfb against the standalone fake service:

    xvfb-run -a -s "-screen 0 1440x900x24 -noreset" python3 bench/edit_road/sync_press_bench.py \\
        --binary build/src/app/tambolin-test --fake-service build/tests/fake_service \\
        --service-port <port> [--tracks 5000] [--presses 7]

State of every press: signed in, the library drawn, the page quiet (the sync before ended: its
balance request reached the fake service), and one change queued in the backend that the page
has not drawn: the first playlist (shown) renamed through the page's bridge
(window.__TAMBOLIN__.invoke, as the page's code calls it), not through the page's own code, so
that no sync starts and the screen still shows the old name. The press sends the change, fetches
the library (which now holds the new name), and the page draws it.

Times (the page probe, page_probe.js): "shown" is the press to the end of the first frame after
the playlist selector shows the new name, "dom" the press to the selector showing it. Interleaved
with the presses: "no change, the command alone", `sync_workspace` called through the page's
bridge with nothing queued and the library unchanged on the service, to its answer's arrival (the
renewal, the fetch and the answer; nothing drawn).
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from edit_bench import EditRounds  # noqa: E402
from window_bench import (BALANCE_PATH, LibraryService, Window, load_average, spread_text,  # noqa: E402
                          temporary_data_home, wait_for_sync_end)

FIRST_PLAYLIST = "PL-0"

class SyncPresses:
    def __init__(self, window, service):
        self.w = window
        self.service = service
        self.edits = EditRounds(window, service)
        self.renames = 0

    def open_menu(self):
        self.w.click("#menu")
        self.edits.popup_shows("#refresh")

    def queue_rename(self):
        """Renames the shown playlist in the backend only: queued, not drawn, not synced."""
        self.renames += 1
        name = f"Lista 0 · sincronizada {self.renames}"
        answer = self.w.session.execute_async(
            "const [id, name, done] = arguments;"
            "window.__TAMBOLIN__.invoke('manage_playlist', { playlistId: id, action: 'rename', name })"
            ".then(() => done(true), (e) => done(String(e)));", FIRST_PLAYLIST, name, timeout=300)
        if answer is not True:
            raise RuntimeError(f"rename: {answer}")
        return name

    def press_with_change(self):
        name = self.queue_rename()
        self.open_menu()
        before = self.service.count(BALANCE_PATH)
        times = self.w.timed({"type": "click", "selector": "#refresh"},
                             {"kind": "playlistName", "id": FIRST_PLAYLIST, "name": name},
                             lambda: self.w.click("#refresh"))
        wait_for_sync_end(self.service, before)
        return times

    def sync_alone(self):
        """The command `sync_workspace` with nothing queued and the library unchanged, called through
        the page's bridge as the page's code calls it, to its answer's arrival: no press, no drawing."""
        return self.w.invoke_timed("sync_workspace", {"retry": True}, FIRST_PLAYLIST)["ms"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--fake-service", required=True)
    parser.add_argument("--service-port", type=int, required=True)
    parser.add_argument("--tracks", type=int, default=5000)
    parser.add_argument("--presses", type=int, default=7)
    parser.add_argument("--log-folder", default=os.getcwd(), help="where the fake service's and driver's logs go")
    options = parser.parse_args()
    os.makedirs(options.log_folder, exist_ok=True)

    log = lambda name: os.path.join(options.log_folder, f"sync-press-bench-{name}.log")  # noqa: E731
    with LibraryService(options.fake_service, options.service_port, options.tracks, log("fake-service")) as service, \
            temporary_data_home(options.tracks) as data_home, \
            Window(options.binary, data_home, log("driver")) as window:
        window.sign_in()
        wait_for_sync_end(service, 0)
        window.install_probe()
        presses = SyncPresses(window, service)
        first = presses.press_with_change()
        print(f"{options.tracks} tracks; first press after load: shown {first['shown']:.0f} ms, dom {first['dom']:.0f} ms"
              f" (load average {load_average()})", flush=True)
        shown, dom, floor = [], [], []
        for _ in range(options.presses):
            floor.append(presses.sync_alone())
            times = presses.press_with_change()
            shown.append(times["shown"])
            dom.append(times["dom"])
        print(f"  one change, shown: {spread_text(shown)}", flush=True)
        print(f"  one change, dom:   {spread_text(dom)}", flush=True)
        print(f"  no change, the command alone: {spread_text(floor)}", flush=True)
        print(f"  load average {load_average()}", flush=True)


if __name__ == "__main__":
    main()
