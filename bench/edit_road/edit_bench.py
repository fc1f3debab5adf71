"""End-to-end edit benchmark of the real window (not a test): from a user's press to the screen
showing the change, for adding a track, renaming, reordering and removing, on libraries of
1,000, 5,000 and 20,000 tracks with 200 playlists of 100. Runs the test build through
WebKitWebDriver under Xvfb against the standalone fake service on the test build's port:

    xvfb-run -a -s "-screen 0 1440x900x24 -noreset" python3 bench/edit_road/edit_bench.py \\
        --binary build/tambolin-test --fake-service build/tests/fake_service --service-port <port> \\
        [--sizes 1000,5000,20000] [--presses 20] [--log-folder build/bench-logs]

What is counted, per press (all times on the page's own clock, performance.now()):
- the press: a real input event made through WebDriver's input actions (a pointer click on the
  control, a drag of the handle let go on the card above, a key press); its time is the event's
  own time stamp, taken in the capture phase before any handler of the page runs;
- "shown": the page probe (page_probe.js) sees, through a MutationObserver armed before the
  press, the document first show the change (the new card, the new name in the playlist
  selector, the new order, the card gone, the picker's first row, the picker's count after a
  tick); it then waits for the next animation frame and for a task posted from that frame's
  callback, which runs after the frame's style, layout and paint. "shown" is that task's time
  minus the press.
- "longest task": the longest gap of a 4 ms timer heartbeat in the page from the press until
  the document has been still for 400 ms after the frame (so work a press leaves for later
  tasks counts too, such as the picker's rows added in slices): the longest time the window's
  main thread was held, by a task or a frame. "settled" is the press to the last change.
- also printed: "dom" (press to the change in the document, the page's script done) and "frame".

An add is three presses, each timed: opening the track picker (to the frame with its first row
in sight), ticking the first row's box (to the frame with the count "1 pista seleccionada") and
"Agregar pistas" (to the frame with the new card in the workspace); "add, all three" is their sum.

State of every press: the library loaded and drawn, signed in, the page quiet: the sync that the
previous edit started has ended (its balance request reached the fake service) and nothing is
queued. Edits are made on the first playlist (shown); each round renames it, moves its second
track above its first, removes its first track and adds the first track the picker offers, so it
keeps 100 tracks. The first round after the library loaded is reported apart ("first after
load"); the next `--presses` rounds make the figures. The page's own 30-second sync and 60-second
notices timers keep running, as they do for a user.

The floors, interleaved with the presses in every round:
- "command alone": the same command with the same kind of arguments, called through the page's
  bridge (window.__TAMBOLIN__.invoke, what the page's own code calls) on the second playlist,
  from the call to the answer's arrival, with no drawing. It includes the bridge both ways and
  the page's parse of the answer; the answer's size and the page's time to parse a text of that
  size are printed with it, so the rest is the program's process (the backend and the shell).
  Each is followed by a sync pressed in the page's menu ("Sincronizar ahora"), which leaves the
  page showing the edit, as a press would.
- "small command alone": `offline_status`, a command whose answer is one word, through the same
  bridge: what any command's trip costs. "view alone": `load_home`, which answers the whole view
  without any edit: what carrying the view costs.
- "one element": a key press whose handler (the probe's own) adds one element to the track list,
  timed like a press: the input event, a change of the document and one frame.
- "draw the workspace": a key press on the playlist selector that shows the next playlist: the
  page's own code draws the workspace with no edit command.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_bench import (BALANCE_PATH, LibraryService, Window, load_average, spread_text,  # noqa: E402
                          temporary_data_home, wait_for_sync_end)

FIRST_PLAYLIST = "PL-0"   # shown at start; the page's presses edit it
SECOND_PLAYLIST = "PL-1"  # the commands alone edit it
ACTIONS = ("add", "rename", "reorder", "remove")
PRESSES = ("picker", "tick", "add", "rename", "reorder", "remove")  # each timed press
ARROW_DOWN, ARROW_UP = "\uE015", "\uE013"  # WebDriver's key values


class EditRounds:
    def __init__(self, window, service):
        self.w = window
        self.service = service
        self.renames = 0
        self.alone_ids = None  # the second playlist's tracks as the last command answered them
        self.alone_missing = None

    # -- presses in the page, on the first playlist ---------------------------------------------

    def card_ids(self):
        return self.w.js("return Array.from(document.querySelectorAll('.tracks article.track'))"
                         ".map((c) => c.getAttribute('data-track-id'));")

    def quiet_press(self, make):
        """Makes one press (`make` answers its times) and waits for the sync it starts."""
        before = self.service.count(BALANCE_PATH)
        times = make()
        wait_for_sync_end(self.service, before)
        return times

    def popup_shows(self, selector):
        self.w.wait("const e = document.querySelector(arguments[0]);"
                    "return !!e && !document.querySelector('#popup').hidden && !e.disabled;", selector)

    def rename(self):
        self.renames += 1
        name = f"Lista 0 · ensayo {self.renames}"
        self.w.click("#menu")
        self.popup_shows("#rename-playlist")
        self.w.click("#rename-playlist")
        self.popup_shows("#playlist-new-name")
        # Typing the name is not timed: the press is the one that saves it.
        self.w.js("document.querySelector('#playlist-new-name').value = arguments[0];", name)
        return self.w.timed({"type": "click", "selector": "#confirm-manage"},
                            {"kind": "playlistName", "id": FIRST_PLAYLIST, "name": name},
                            lambda: self.w.click("#confirm-manage"))

    def reorder(self):
        first, second = self.card_ids()[:2]
        # With the pointer captured by the handle, the release may land on the handle or the card.
        return self.w.timed({"type": "pointerup"}, {"kind": "firstCards", "ids": [second, first]},
                            lambda: self.w.drag(f'.tracks [data-drag="{second}"]',
                                                f'.tracks article.track[data-track-id="{first}"]'))

    def remove(self):
        first = self.card_ids()[0]
        self.w.click(f'.tracks [data-remove="{first}"]')
        self.popup_shows("#confirm-remove")
        return self.w.timed({"type": "click", "selector": "#confirm-remove"},
                            {"kind": "cardAbsent", "id": first},
                            lambda: self.w.click("#confirm-remove"))

    def open_picker(self):
        return self.w.timed({"type": "click", "selector": "#tambolin-library"},
                            {"kind": "pickerRows", "count": 1},
                            lambda: self.w.click("#tambolin-library"))

    def add(self, steps):
        """Opens the picker, ticks its first row and presses "Agregar pistas", each press timed
        into `steps`; answers the last one's times."""
        steps["picker"] = self.open_picker()
        chosen = self.w.js("const row = document.querySelector('#popup .picker-track');"
                           "return row && row.getAttribute('data-id');")
        box = f'#popup .picker-track[data-id="{chosen}"] input[type=checkbox]'
        steps["tick"] = self.w.timed({"type": "click", "selector": box},
                                     {"kind": "text", "selector": "#selected-count", "text": "1 pista seleccionada"},
                                     lambda: self.w.click(box))
        self.popup_shows("#add-selected")
        steps["add"] = self.w.timed({"type": "click", "selector": "#add-selected"},
                                    {"kind": "cardPresent", "id": chosen},
                                    lambda: self.w.click("#add-selected"))
        return steps["add"]

    # -- the same commands alone, on the second playlist ----------------------------------------

    def alone(self, action):
        self.renames += 1
        if action == "rename":
            command, args = "manage_playlist", {"playlistId": SECOND_PLAYLIST, "action": "rename",
                                                "name": f"Lista 1 · ensayo {self.renames}"}
        elif action == "reorder":
            ids = list(self.alone_ids)
            ids[0], ids[1] = ids[1], ids[0]
            command, args = "update_playlist", {"playlistId": SECOND_PLAYLIST, "action": "reorder", "itemIds": ids}
        elif action == "remove":
            command, args = "update_playlist", {"playlistId": SECOND_PLAYLIST, "action": "remove",
                                                "itemIds": [self.alone_ids[0]]}
        else:
            command, args = "update_playlist", {"playlistId": SECOND_PLAYLIST, "action": "add",
                                                "itemIds": [self.alone_missing]}
        answer = self.w.invoke_timed(command, args, SECOND_PLAYLIST)
        if answer["ids"] is not None and answer["missing"] is not None:
            self.alone_ids, self.alone_missing = answer["ids"], answer["missing"]
        else:  # an answer without the whole view
            self.learn_second_playlist()
        # As after a press, the edit is sent before the next one; synced through the page's own
        # menu, so that the page shows the view with this edit and its 30-second sync finds
        # nothing to draw again (a drawing in the middle of a drag would lose the drag).
        self.sync_from_menu()
        return answer

    def sync_from_menu(self):
        """Presses "Sincronizar ahora" in the playlist menu and waits for the sync's end."""
        before = self.service.count(BALANCE_PATH)
        self.w.click("#menu")
        self.popup_shows("#refresh")
        self.w.click("#refresh")
        wait_for_sync_end(self.service, before)

    def learn_second_playlist(self):
        self.alone_ids, self.alone_missing = self.playlist_state(SECOND_PLAYLIST)

    def playlist_state(self, playlist_id):
        """A playlist's track ids and the first library track it lacks, in the backend's view
        (read through the bridge, not timed)."""
        return self.w.session.execute_async(
            "const [id, done] = arguments; window.__TAMBOLIN__.invoke('load_home', {}).then((home) => {"
            "  const p = home.playlists.find((q) => q.id === id); const ids = p.tracks.map((t) => t.id);"
            "  const held = new Set(ids); done([ids, home.library_tracks.find((t) => !held.has(t.id)).id]); },"
            " (e) => done(null));", playlist_id, timeout=300)

    # -- floors ---------------------------------------------------------------------------------

    def one_element(self):
        self.w.js("if (document.activeElement) document.activeElement.blur();")
        times = self.w.timed({"type": "keydown", "key": "q"}, {"kind": "marker"}, lambda: self.w.key("q"))
        self.w.js("window.__editProbe.removeMarkers();")
        return times

    def draw_workspace(self, key, playlist_id):
        self.w.js("document.querySelector('#playlist-select').focus();")
        return self.w.timed({"type": "keydown", "key": "ArrowDown" if key == ARROW_DOWN else "ArrowUp"},
                            {"kind": "playlistShown", "id": playlist_id},
                            lambda: self.w.key(key))


def run_size(options, size):
    log_folder = options.log_folder
    figures = {key: [] for key in PRESSES + ("add, all three", "one element", "draw the workspace")}
    longest = {key: [] for key in PRESSES + ("one element", "draw the workspace")}
    settled = {key: [] for key in PRESSES}
    dom = {action: [] for action in ACTIONS}
    alone = {action: [] for action in ACTIONS + ("small command", "view")}
    first = {}
    estimated = 0
    gaps = []
    with LibraryService(options.fake_service, options.service_port, size,
                        os.path.join(log_folder, f"edit-bench-{size}-fake-service.log")) as service, \
            temporary_data_home(size) as data_home, \
            Window(options.binary, data_home, os.path.join(log_folder, f"edit-bench-{size}-driver.log")) as window:
        started = time.monotonic()
        window.sign_in()
        wait_for_sync_end(service, 0)
        window.install_probe()
        print(f"  signed in, library shown and first sync ended after {time.monotonic() - started:.1f} s", flush=True)
        rounds = EditRounds(window, service)
        rounds.learn_second_playlist()
        for round_number in range(options.presses + 1):
            steps = {}
            for action in ("rename", "reorder", "remove", "add"):
                make = (lambda: rounds.add(steps)) if action == "add" else getattr(rounds, action)
                times = rounds.quiet_press(make)
                if action != "add":
                    steps[action] = times
                answer = rounds.alone(action)
                if round_number > 0:
                    dom[action].append(times["dom"])
                    alone[action].append(answer)
            for name, times in steps.items():
                estimated += times["estimated"]
                gaps.append(times["stamp_gap"])
            if round_number == 0:
                first.update({name: times["shown"] for name, times in steps.items()})
                first["longest task"] = max(times["longest"] for times in steps.values())
                continue
            for name, times in steps.items():
                figures[name].append(times["shown"])
                longest[name].append(times["longest"])
                settled[name].append(times["settled"])
            figures["add, all three"].append(sum(steps[name]["shown"] for name in ("picker", "tick", "add")))
            alone["small command"].append(window.invoke_timed("offline_status", {"playlistId": FIRST_PLAYLIST},
                                                              FIRST_PLAYLIST))
            alone["view"].append(window.invoke_timed("load_home", {}, FIRST_PLAYLIST))
            floor = rounds.one_element()
            figures["one element"].append(floor["shown"])
            longest["one element"].append(floor["longest"])
            # The next playlist and back: two drawings of the workspace's list and panels.
            for key, playlist_id in ((ARROW_DOWN, SECOND_PLAYLIST), (ARROW_UP, FIRST_PLAYLIST)):
                drawn = rounds.draw_workspace(key, playlist_id)
                figures["draw the workspace"].append(drawn["shown"])
                longest["draw the workspace"].append(drawn["longest"])
            print(f"  round {round_number}/{options.presses}: "
                  + ", ".join(f"{a} {figures[a][-1]:.0f} ms (longest task {longest[a][-1]:.0f})" for a in PRESSES)
                  + f" (load {load_average()})", flush=True)
    return figures, dom, alone, first, estimated, gaps, longest, settled


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--fake-service", required=True)
    parser.add_argument("--service-port", type=int, required=True)
    parser.add_argument("--sizes", default="1000,5000,20000")
    parser.add_argument("--presses", type=int, default=20, help="timed presses of each action and size")
    parser.add_argument("--log-folder", default=os.getcwd(), help="where the fake service's and driver's logs go")
    options = parser.parse_args()
    os.makedirs(options.log_folder, exist_ok=True)

    for size in (int(s) for s in options.sizes.split(",")):
        print(f"{size} tracks, 200 playlists of 100 (load average {load_average()})", flush=True)
        figures, dom, alone, first, estimated, gaps, longest, settled = run_size(options, size)
        print(f"{size} tracks: press to the change shown, ms (load average now {load_average()})")
        for name in PRESSES:
            print(f"  {name:<8} shown   {spread_text(figures[name])}")
            print(f"  {'':<8} longest task {spread_text(longest[name])}")
            print(f"  {'':<8} settled {spread_text(settled[name])}")
        print(f"  add, all three (open the picker, tick, Agregar pistas) {spread_text(figures['add, all three'])}")
        for action in ACTIONS:
            print(f"  {action:<8} dom   {spread_text(dom[action])}")
            answers = alone[action]
            print(f"  {'':<8} command alone {spread_text([a['ms'] for a in answers])}; answer "
                  f"{answers[-1]['bytes'] / 1e6:.1f} MB, the page parses it in "
                  f"{sorted(a['parseMs'] for a in answers)[len(answers) // 2]:.1f} ms (median)")
        for name in ("small command", "view"):
            answers = alone[name]
            print(f"  {name + ' alone':<25} {spread_text([a['ms'] for a in answers])}; answer {answers[-1]['bytes']} bytes")
        print(f"  floor: one element        {spread_text(figures['one element'])}")
        print(f"  {'':<25} longest task {spread_text(longest['one element'])}")
        print(f"  floor: draw the workspace {spread_text(figures['draw the workspace'])}")
        print(f"  {'':<25} longest task {spread_text(longest['draw the workspace'])}")
        print("  first after load: " + ", ".join(f"{k} {v:.0f} ms" for k, v in first.items()))
        print(f"  from the event's time stamp to its first handler: {spread_text(gaps)}")
        if estimated:
            print(f"  ({estimated} presses timed from their handler: their event's time stamp was off the page's clock)")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
