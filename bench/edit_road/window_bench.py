"""What the benchmarks of the real window on big libraries share: the standalone fake service
serving a generated library, the test build started through WebKitWebDriver on a data folder of
its own and signed in, presses made as a user makes them (the pointer device and the keyboard,
through WebDriver's input actions), the page probe that times a press (page_probe.js), the wait
for the sync an edit starts, and readers of the processes' memory.

Standard library only; the WebDriver client is the end-to-end tests' own (tests/e2e/webdriver.py).
"""

import json
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from webdriver import WebDriverError, WebKitDriver, children_of, end_program  # noqa: E402

EMAIL = "musico@tambolin.test"  # known to the standalone fake service from the start
PASSWORD = "clave-segura-1"
BALANCE_PATH = "/api/app-balance.php"
PLAYLISTS = 200
with open(os.path.join(HERE, "page_probe.js"), encoding="utf-8") as _probe:
    PROBE = _probe.read()

# Which screen the page shows.
SCREEN = """
const app = document.querySelector('#app');
if (!app) return 'unknown';
if (app.querySelector('.session-start')) return 'splash';
if (app.querySelector('#login-form')) return 'access';
if (app.querySelector('#retry')) return 'fallback';
if (app.querySelector('.workspace')) return 'workspace';
return 'unknown';
"""


class LibraryService:
    """The standalone fake service on the test build's port, every account starting from a
    generated library of `tracks` tracks and 200 playlists of 100."""

    def __init__(self, binary, port, tracks, log_path):
        self.binary, self.port, self.tracks, self.log_path = binary, port, tracks, log_path
        self.process = None

    def __enter__(self):
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen([self.binary, str(self.port), "--library-tracks", str(self.tracks)],
                                            stdout=subprocess.PIPE, stderr=log, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("listening on"):
            self.__exit__()
            raise RuntimeError(f"the fake service did not start on port {self.port} (is it taken?): {line!r}")
        return self

    def __exit__(self, *exc):
        if self.process:
            if self.process.poll() is None:
                self.process.terminate()
                self.process.wait(10)
            self.process.stdout.close()
        self.process = None

    def count(self, path):
        """How many requests to `path` the program has sent so far."""
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/__fake/requests", timeout=30) as response:
            return sum(1 for r in json.loads(response.read().decode("utf-8")) if r["path"] == path)


class ScreenDamage:
    """The X server's reports of changed pixels on the screen, read by the small program
    damage_watch (bench/edit_road/damage_watch.c, built with the benchmarks), each stamped with
    the monotonic clock when it arrived. `on_screen` finds, for a change the page showed, the
    first report over the change's place from the frame that showed it on."""

    def __init__(self, program):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        first = self.process.stdout.readline().split()
        if not first or first[0] != "ready":
            raise RuntimeError(f"damage_watch did not start: {first}")
        self.reports = []
        self.lock = threading.Lock()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            t, x, y, w, h = line.split()
            with self.lock:
                self.reports.append((float(t), int(x), int(y), int(w), int(h)))

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def on_screen(self, since_ms, rect, patience_s=2.0):
        """The monotonic time (ms) of the first report at or after `since_ms` whose rectangle meets
        `rect` (x, y, width, height on the screen), waiting up to `patience_s` for it; None if none."""
        deadline = time.monotonic() + patience_s
        x, y, w, h = rect
        while True:
            with self.lock:
                for t, rx, ry, rw, rh in self.reports:
                    if t >= since_ms and rx < x + w and x < rx + rw and ry < y + h and y < ry + rh:
                        return t
            if time.monotonic() > deadline:
                return None
            time.sleep(0.05)


def wall_minus_monotonic_ms():
    """The wall clock's lead over the monotonic clock, in ms: a page time stamp (its time origin
    plus performance.now(), on the wall clock) minus this is on the monotonic clock."""
    best = None
    for _ in range(5):
        a = time.monotonic()
        wall = time.time()
        b = time.monotonic()
        if best is None or b - a < best[0]:
            best = (b - a, wall * 1000 - (a + b) / 2 * 1000)
    return best[1]


def window_origin(title="Tambolin"):
    """Where the window of that title sits on the screen, from xwininfo."""
    shown = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True, check=True).stdout
    x = re.search(r"Absolute upper-left X:\s+(-?\d+)", shown)
    y = re.search(r"Absolute upper-left Y:\s+(-?\d+)", shown)
    return int(x.group(1)), int(y.group(1))


class Window:
    """One run of the test build through WebKitWebDriver, on the data folder `data_home`."""

    damage = None   # a ScreenDamage, when the benchmark watches the screen
    origin = (0, 0)

    def __init__(self, binary, data_home, log_path):
        self.log_folder = os.path.dirname(log_path)
        env = dict(os.environ, XDG_DATA_HOME=data_home)
        self.driver = WebKitDriver(env, log_path=log_path)
        self.session = None
        try:
            self.session = self.driver.new_session(binary)
            self.session.set_script_timeout(300000)
            self.session.wait_for("return document.readyState === 'complete';", timeout=60)
        except BaseException:
            self.close()
            raise
        self.program = children_of(self.driver.process.pid)[0]

    def close(self):
        session, driver = self.session, self.driver
        self.session = self.driver = None
        end_program(session, driver)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- the page -------------------------------------------------------------------------------

    def js(self, script, *args):
        return self.session.execute(script, *args)

    def wait(self, script, *args, timeout=120):
        return self.session.wait_for(script, *args, timeout=timeout, interval=0.05)

    def screen(self):
        return self.js(SCREEN)

    def wait_for_library(self, timeout=300):
        """Waits until the workspace shows all 200 playlists; answers the selected one's id."""
        return self.wait("return document.querySelectorAll('#playlist-select option').length === arguments[0]"
                         " && document.querySelectorAll('.tracks article.track').length > 0"
                         " && document.querySelector('#playlist-select').value;", PLAYLISTS, timeout=timeout)

    def sign_in(self):
        """From the access screen (a fresh data folder) or a restored session to the library."""
        self.wait("return ['access', 'workspace'].includes((() => {" + SCREEN + "})());", timeout=120)
        if self.screen() == "access":
            self.js("const f = document.querySelector('#login-form').elements;"
                    "f.email.value = arguments[0]; f.password.value = arguments[1];", EMAIL, PASSWORD)
            self.click('#login-form button[type="submit"]')
        return self.wait_for_library()

    def install_probe(self):
        self.js(PROBE)

    def center(self, selector):
        """Scrolls the element into view if needed (as a user does before pressing it) and answers
        the middle of its box in the viewport."""
        box = self.js("const e = document.querySelector(arguments[0]); if (!e) return null;"
                      "e.scrollIntoView({ block: 'nearest' }); const r = e.getBoundingClientRect();"
                      "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];", selector)
        if box is None:
            raise WebDriverError(f"nothing at {selector}")
        return box

    def click(self, selector):
        """A press of the pointer device's main button at the middle of the element."""
        x, y = self.center(selector)
        self.session.perform_actions([{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                       "actions": [{"type": "pointerMove", "x": x, "y": y, "origin": "viewport"},
                                                   {"type": "pointerDown", "button": 0},
                                                   {"type": "pointerUp", "button": 0}]}])

    def drag(self, selector, onto):
        """Presses on `selector`, moves in four steps to the middle of `onto` and lets go there."""
        x0, y0 = self.center(selector)
        x1, y1 = self.center(onto)
        steps = [{"type": "pointerMove", "x": x0 + (x1 - x0) * i // 4, "y": y0 + (y1 - y0) * i // 4,
                  "origin": "viewport", "duration": 20} for i in range(1, 5)]
        self.session.perform_actions([{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                       "actions": [{"type": "pointerMove", "x": x0, "y": y0, "origin": "viewport"},
                                                   {"type": "pointerDown", "button": 0}] + steps
                                                  + [{"type": "pointerUp", "button": 0}]}])

    def wheel(self, selector, delta_y):
        """A turn of the mouse wheel by `delta_y` pixels with the pointer over the element."""
        x, y = self.center(selector)
        self.session.perform_actions([{"type": "wheel", "id": "wheel", "actions": [
            {"type": "scroll", "x": x, "y": y, "deltaX": 0, "deltaY": delta_y, "origin": "viewport"}]}])

    def still(self, milliseconds):
        """The longest task or frame of the page over `milliseconds` with nothing pressed."""
        return self.session.execute_async("window.__editProbe.still(arguments[0], arguments[1]);", milliseconds,
                                          timeout=milliseconds / 1000 + 30)

    def key(self, value):
        """A press of one key on the keyboard, to whatever has the focus."""
        self.session.perform_actions([{"type": "key", "id": "keyboard",
                                       "actions": [{"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]}])

    def timed(self, press, change, act, patience_ms=120000):
        """Arms the probe for `press` and `change` (see page_probe.js), runs `act` (which makes
        the press) and answers the probe's times in milliseconds: to the change in the document
        (`dom`), to the next frame's callback (`frame`), to after that frame (`shown`) and to the
        document's last change before it went still (`settled`), each from the press, with the
        longest gap of the page's timer heartbeat from the press to still (`longest`, the longest
        task or frame); or raises with what the page showed instead."""
        self.js("window.__editProbe.arm(arguments[0], arguments[1]);", press, change)
        act()
        times = self.session.execute_async("window.__editProbe.result(arguments[0], arguments[1]);", patience_ms,
                                           timeout=patience_ms / 1000 + 30)
        if times.get("failed"):
            shot = os.path.join(self.log_folder, f"failed-{change['kind']}-{int(time.time())}.png")
            self.session.screenshot(shot)
            raise RuntimeError(f"{change}: {times['failed']} (the window then: {shot})")
        # The event's own time stamp is when the input event was made; should it not be on the
        # page's clock, the time its handler ran stands in (a few microseconds later).
        pressed = times["press"]
        estimated = not (pressed is not None and 0 <= times["dispatched"] - pressed < 1000)
        if estimated:
            pressed = times["dispatched"]
        result = {"dom": times["dom"] - pressed, "frame": times["frame"] - pressed,
                  "shown": times["painted"] - pressed, "stamp_gap": times["dispatched"] - pressed,
                  "estimated": estimated, "longest": times["longest"],
                  "settled": max(times["settled"], times["painted"]) - pressed, "screen": None}
        if self.damage is not None and times.get("rect"):
            # The page's times on the monotonic clock: its time origin is on the wall clock.
            to_monotonic = times["timeOrigin"] - wall_minus_monotonic_ms()
            x, y, w, h = times["rect"]
            place = (int(x) + self.origin[0], int(y) + self.origin[1], max(1, int(w + 1)), max(1, int(h + 1)))
            seen = self.damage.on_screen(times["frame"] + to_monotonic, place)
            if seen is not None:
                result["screen"] = seen - (pressed + to_monotonic)
        return result

    def invoke_timed(self, command, args, playlist_id):
        """Calls a command through the page's bridge, as the page's own code does, without any
        drawing: answers the time from the call to its answer's arrival (the bridge's parse
        included), the answer's size as JSON text and the time the page takes to parse a text of
        that size, with the playlist's track ids and the first library track it lacks when the
        answer holds the whole view (`ids` null otherwise)."""
        answer = self.session.execute_async("""
const [command, args, playlistId, done] = arguments;
const start = performance.now();
window.__TAMBOLIN__.invoke(command, args).then((answer) => {
  const ms = performance.now() - start;
  const text = JSON.stringify(answer);
  const parseStart = performance.now();
  JSON.parse(text);
  const parseMs = performance.now() - parseStart;
  const home = answer && answer.home;
  const playlist = home && home.playlists.find((p) => p.id === playlistId);
  const ids = playlist ? playlist.tracks.map((t) => t.id) : null;
  const held = new Set(ids || []);
  const missing = ids && Array.isArray(home.library_tracks) ? home.library_tracks.find((t) => !held.has(t.id)) : null;
  done({ ok: true, ms, bytes: text.length, parseMs, ids, missing: missing ? missing.id : null });
}, (error) => done({ ok: false, error: String(error) }));
""", command, args, playlist_id, timeout=300)
        if not answer["ok"]:
            raise RuntimeError(f"{command} {args}: {answer['error']}")
        return answer


def wait_for_sync_end(service, balance_before, timeout=300, settle=0.3):
    """A sync run that reaches the service ends by asking the balance: waits for that request,
    then a moment for the page to take the answer, so that the next press starts from a quiet
    page with nothing queued."""
    deadline = time.monotonic() + timeout
    while service.count(BALANCE_PATH) <= balance_before:
        if time.monotonic() > deadline:
            raise RuntimeError("no sync run reached the service")
        time.sleep(0.1)
    time.sleep(settle)


# -- memory ---------------------------------------------------------------------------------------

def command_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def process_tree(root):
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children_of(pid))
    return tree


def memory_mib(pid):
    """{rss, hwm, pss} in MiB: VmRSS and VmHWM (the peak) from /proc/<pid>/status, Pss from
    smaps_rollup."""
    found = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                found["rss"] = int(line.split()[1]) / 1024
            elif line.startswith("VmHWM:"):
                found["hwm"] = int(line.split()[1]) / 1024
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                found["pss"] = int(line.split()[1]) / 1024
    return found


def window_memory(window):
    """The program's own process (the GTK window and the backend) and its web process, which
    draws the page; other helper processes (the network process) summed apart."""
    result = {"program": memory_mib(window.program), "web": None, "others": {"rss": 0.0, "pss": 0.0}}
    for pid in process_tree(window.program)[1:]:
        name = command_of(pid)
        try:
            memory = memory_mib(pid)
        except OSError:
            continue
        if name.startswith("WebKitWebProces"):
            # One web process per page; should there be more, the largest draws the page.
            if result["web"] is None or memory["rss"] > result["web"]["rss"]:
                result["web"] = memory
        else:
            result["others"]["rss"] += memory["rss"]
            result["others"]["pss"] += memory["pss"]
    return result


# -- figures --------------------------------------------------------------------------------------

def spread(values):
    """Median, 95th percentile (nearest rank) and worst of a list of milliseconds."""
    ordered = sorted(values)
    p95 = ordered[max(0, math.ceil(0.95 * len(ordered)) - 1)]
    return {"n": len(ordered), "median": statistics.median(ordered), "p95": p95, "worst": ordered[-1]}


def spread_text(values):
    s = spread(values)
    return f"median {s['median']:7.1f}  p95 {s['p95']:7.1f}  worst {s['worst']:7.1f}  (n={s['n']})"


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def temporary_data_home(size):
    return tempfile.TemporaryDirectory(prefix=f"tambolin-window-bench-{size}-")
