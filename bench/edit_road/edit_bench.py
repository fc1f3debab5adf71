"""End-to-end edit benchmark of the real window (not a test): from a user's press to the screen
showing the change, for adding a track, renaming, reordering and removing, on libraries of
1,000, 5,000 and 20,000 tracks with 200 playlists of 100. Runs the test build through
WebKitWebDriver under Xvfb against the standalone fake service on the test build's port:

    xvfb-run -a -s "-screen 0 1440x900x24 -noreset" python3 bench/edit_road/edit_bench.py \\
        --binary build/tambolin-test --fake-service build/tests/fake_service --service-port <port> \\
        [--sizes 1000,5000,20000] [--presses 20] [--log-folder build/bench-logs] \\
        [--damage-watch build/bench/damage_watch]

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
- "shown" is the end of the page's own frame: its style, layout and paint recorded, not pixels.
  Under the software compositor the pixels reach the X server later (a review saw 92-476 ms).
  With --damage-watch, "on screen" is the press to the first report of the X server's DAMAGE
  extension (damage_watch.c, on the root window) of pixels changed over the place of the change
  (the element that shows it, as the page lays it out, moved by the window's place on the
  screen), from the start of the page's frame that showed the change on (its animation frame
  callback; nothing drawn before it can hold the change). Reports are stamped with the
  monotonic clock as they reach damage_watch; the page's times are placed on that clock through
  the wall clock (its time origin), to about a millisecond.

An add is three presses, each timed: opening the track picker (to the frame with its first row
in sight), ticking the first row's box (to the frame with the count "1 pista seleccionada") and
"Agregar pistas" (to the frame with the new card in the workspace); "add, all three" is their sum.
Between them, with the picker open: its longest task or frame over 1 s with nothing pressed (the
heartbeat below), and a scroll step, a turn of the mouse wheel by 210 px (three rows) over its
list, to the frame after the list stands there with drawn rows over its whole view.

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
  timed like a press: the input event, a change of the document and one frame. It pays the
  paint of the list it changes, as the edits whose floor it is do.
- "static dialog": a key press whose handler (the probe's own) shows a dialog of 40 rows written
  at once, with the picker's classes and row layout and footer: the floor of opening the picker.
  "dialog element": with that dialog shown and still, a key press whose handler changes one text
  of it: the floor of a tick and of a scroll step. Between the two, the longest task or frame
  over 1 s with that dialog shown: the floor of the picker's. The dialog is then taken away.
- "draw the workspace": a key press on the playlist selector that shows the next playlist: the
  page's own code draws the workspace with no edit command.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_bench import (BALANCE_PATH, LibraryService, ScreenDamage, Window, load_average, spread,  # noqa: E402
                          spread_text, temporary_data_home, wait_for_sync_end, window_origin)

FIRST_PLAYLIST = "PL-0"   # shown at start; the page's presses edit it
SECOND_PLAYLIST = "PL-1"  # the commands alone edit it
ACTIONS = ("add", "rename", "reorder", "remove")
PRESSES = ("picker", "tick", "scroll", "add", "rename", "reorder", "remove")  # each timed press
FLOORS = ("static dialog", "dialog element", "one element", "draw the workspace")
SCROLL_STEP_PX = 210  # three rows of the picker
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

    def add(self, steps, still=None):
        """Opens the picker, notes its longest task or frame while it stands open (into `still`,
        when given),
        ticks its first row, scrolls its list by a turn of the wheel and presses "Agregar
        pistas", each press timed into `steps`; answers the last one's times."""
        steps["picker"] = self.open_picker()
        if still is not None:
            still.append(self.w.still(1000))
        chosen = self.w.js("const row = document.querySelector('#popup .picker-track');"
                           "return row && row.getAttribute('data-id');")
        box = f'#popup .picker-track[data-id="{chosen}"] input[type=checkbox]'
        steps["tick"] = self.w.timed({"type": "click", "selector": box},
                                     {"kind": "text", "selector": "#selected-count", "text": "1 pista seleccionada"},
                                     lambda: self.w.click(box))
        top = self.w.js("return document.querySelector('#track-picker-options').scrollTop;")
        steps["scroll"] = self.w.timed({"type": "wheel"}, {"kind": "pickerScrolled", "top": top + SCROLL_STEP_PX},
                                       lambda: self.w.wheel("#track-picker-options", SCROLL_STEP_PX))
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

    def static_dialog(self):
        """The floors of the picker: a static dialog of 40 rows shown by a key press, then one
        element of it changed by another; both drawn by the probe's own handlers."""
        self.w.js("if (document.activeElement) document.activeElement.blur();")
        shown = self.w.timed({"type": "keydown", "key": "w"}, {"kind": "staticDialog"}, lambda: self.w.key("w"))
        shown["still"] = self.w.still(1000)
        changed = self.w.timed({"type": "keydown", "key": "e"},
                               {"kind": "text", "selector": "#edit-probe-count", "text": "1 pista seleccionada",
                                "probeOwn": True},
                               lambda: self.w.key("e"))
        self.w.js("window.__editProbe.closeStaticDialog();")
        return shown, changed

    def draw_workspace(self, key, playlist_id):
        self.w.js("document.querySelector('#playlist-select').focus();")
        return self.w.timed({"type": "keydown", "key": "ArrowDown" if key == ARROW_DOWN else "ArrowUp"},
                            {"kind": "playlistShown", "id": playlist_id},
                            lambda: self.w.key(key))


def run_size(options, size):
    log_folder = options.log_folder
    figures = {key: [] for key in PRESSES + ("add, all three",) + FLOORS}
    screen = {key: [] for key in PRESSES + FLOORS}
    longest = {key: [] for key in PRESSES + FLOORS}
    still = []
    still_floor = []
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
        if options.damage_watch:
            window.damage = ScreenDamage(options.damage_watch)
            window.origin = window_origin()
        print(f"  signed in, library shown and first sync ended after {time.monotonic() - started:.1f} s", flush=True)
        rounds = EditRounds(window, service)
        rounds.learn_second_playlist()
        for round_number in range(options.presses + 1):
            steps = {}
            for action in ("rename", "reorder", "remove", "add"):
                make = (lambda: rounds.add(steps, still)) if action == "add" else getattr(rounds, action)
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
                still.clear()
                continue

            def note(name, times):
                figures[name].append(times["shown"])
                longest[name].append(times["longest"])
                if times["screen"] is not None:
                    screen[name].append(times["screen"])

            for name, times in steps.items():
                note(name, times)
                settled[name].append(times["settled"])
            figures["add, all three"].append(sum(steps[name]["shown"] for name in ("picker", "tick", "add")))
            alone["small command"].append(window.invoke_timed("offline_status", {"playlistId": FIRST_PLAYLIST},
                                                              FIRST_PLAYLIST))
            alone["view"].append(window.invoke_timed("load_home", {}, FIRST_PLAYLIST))
            shown, changed = rounds.static_dialog()
            note("static dialog", shown)
            still_floor.append(shown["still"])
            note("dialog element", changed)
            note("one element", rounds.one_element())
            # The next playlist and back: two drawings of the workspace's list and panels.
            for key, playlist_id in ((ARROW_DOWN, SECOND_PLAYLIST), (ARROW_UP, FIRST_PLAYLIST)):
                note("draw the workspace", rounds.draw_workspace(key, playlist_id))
            print(f"  round {round_number}/{options.presses}: "
                  + ", ".join(f"{a} {figures[a][-1]:.0f} ms (longest task {longest[a][-1]:.0f})" for a in PRESSES)
                  + f" (load {load_average()})", flush=True)
        if window.damage is not None:
            window.damage.close()
    return figures, dom, alone, first, estimated, gaps, longest, settled, screen, still, still_floor


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--fake-service", required=True)
    parser.add_argument("--service-port", type=int, required=True)
    parser.add_argument("--sizes", default="1000,5000,20000")
    parser.add_argument("--presses", type=int, default=20, help="timed presses of each action and size")
    parser.add_argument("--log-folder", default=os.getcwd(), help="where the fake service's and driver's logs go")
    parser.add_argument("--damage-watch", help="the damage_watch program (built with the benchmarks): also time "
                                               "each press to the X server's report of the changed pixels")
    options = parser.parse_args()
    os.makedirs(options.log_folder, exist_ok=True)

    for size in (int(s) for s in options.sizes.split(",")):
        print(f"{size} tracks, 200 playlists of 100 (load average {load_average()})", flush=True)
        figures, dom, alone, first, estimated, gaps, longest, settled, screen, still, still_floor = run_size(options, size)
        print(f"{size} tracks: press to the change shown, ms (load average now {load_average()})")
        for name in PRESSES:
            print(f"  {name:<8} shown   {spread_text(figures[name])}")
            if screen[name]:
                print(f"  {'':<8} on screen {spread_text(screen[name])}")
            print(f"  {'':<8} longest task {spread_text(longest[name])}")
            print(f"  {'':<8} settled {spread_text(settled[name])}")
        print(f"  picker open and still, longest task or frame over 1 s {spread_text(still)}")
        print(f"  floor: static dialog open and still, the same {spread_text(still_floor)}")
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
        for name in FLOORS:
            print(f"  floor: {name:<18} {spread_text(figures[name])}")
            if screen[name]:
                print(f"  {'':<25} on screen {spread_text(screen[name])}")
            print(f"  {'':<25} longest task {spread_text(longest[name])}")
        # The goals of the picker, each against its floor measured in the same rounds.
        for press, floor in (("picker", "static dialog"), ("tick", "dialog element"), ("scroll", "dialog element"),
                             ("add", "rename")):
            for what, table in (("shown", figures), ("on screen", screen)):
                if table[press] and table[floor]:
                    ratio = spread(table[press])["median"] / spread(table[floor])["median"]
                    print(f"  goal: {press} / {floor}, {what}: {spread(table[press])['median']:.1f} / "
                          f"{spread(table[floor])['median']:.1f} ms = {ratio:.2f}")
        print("  first after load: " + ", ".join(f"{k} {v:.0f} ms" for k, v in first.items()))
        print(f"  from the event's time stamp to its first handler: {spread_text(gaps)}")
        if estimated:
            print(f"  ({estimated} presses timed from their handler: their event's time stamp was off the page's clock)")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
