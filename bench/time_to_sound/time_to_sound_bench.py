"""Time from a press of play to sound, in the real window (a measurement, not a test).

The test build plays MP3 tones (44.1 kHz stereo at 320 kbit/s, as the service serves its tracks)
from the standalone fake service, through the program's own proxy, into a private PulseAudio
daemon's null sink, whose monitor is recorded. Each press pattern a musician uses is pressed
`--presses` times with each sound output: GStreamer's ALSA sink through the server's ALSA plugin
(what the program chooses) and PulseAudio's own sink (the program keeps a sink the user ranked,
so GST_PLUGIN_FEATURE_RANK=pulsesink:MAX brings the old output back). The outputs take turns:
each round starts the program once per output, in alternating order. The program can fall back
to GStreamer's own choice (PulseAudio's sink) when the machine is too busy for its own, so each
run's presses are reported under the sink its streams really reached the server through (read
from the server's list of streams).

    xvfb-run -a -s "-screen 0 1440x900x24" python3 bench/time_to_sound/time_to_sound_bench.py \\
        --binary build/src/app/tambolin-test --fake-service build/tests/fake_service \\
        --service-port 38917 [--presses 50] [--rounds 2] [--output alsasink] [--pattern "fresh play"] \\
        [--compare-plain-load] [--compare-looping-load] [--slow-link 64] [--hold-link 48]

For each press it finds:
- the press: the page's clock (performance.timeOrigin + performance.now(), a wall-clock time)
  read just before the button's click() in the page, brought to this script's monotonic clock by
  the difference time.time() - time.monotonic() (taken as the median of 50 readings at start);
- moving: the page's clock when the pressed element first plays with its position past where
  the press found it (polled every 4 ms in the page);
- sound: when the pressed element's own tone (each item has its own frequency) began to sound in
  the sink's monitor after the press and stayed for 100 ms (found in 20 ms blocks, then placed to
  5 ms where a sliding 20 ms window holds half its steady level; 0 when the tone still sounded at
  the press, as after a quick pause and play). A monitor sample's time is its index over the sample rate plus an offset: the smallest, over
  every read of the recorder's pipe, of the read's monotonic time less the samples read so far
  over the rate (the sample that arrived soonest after it was captured);
- reloads: loads the page gave an element that was playing (its stall watch) until the next
  press.
The patterns "stop then play at once", "stop then play 150 ms apart" (the stop and the play as
two presses, without waiting for the stop's rewind), "seek while playing" (the active card's
timeline moved, forward or back, while the track sounds) and "seek far ahead on a slow link"
break a tone that sounds: their "to sound" is from the press to the tone sounding again after the
first break in it that began within 300 ms of the press (0 when there was none), and "the break"
is how long that break lasted. The slow-link patterns load the track (or the pad) afresh with the
service's media route sending at --slow-link kB/s (--hold-link for the pad) and then seek 100 to
190 s ahead, or hold the sound server (SIGSTOP) for 3 s while the pad plays: for the hold, "to
sound" is from the server's going on (SIGCONT) to the pad's tone sounding for 2 s without a break.
The fresh play each far seek starts from is reported as "fresh play on a slow link": the far
seek's floor, press for press on the same link (a far seek that gets a source of its own plays
after such a start).
--compare-plain-load also runs each output with a page whose elements never load as looping ones
(setting `loop` does nothing), --compare-looping-load with a page whose elements load as looping
ones (the way the page loaded them before), each taking turns with the page as it is.
"""

import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from account_e2e import SCREEN  # noqa: E402
from sound_server import NULL_SINK, PrivateSoundServer, tone_mp3  # noqa: E402
from webdriver import WebKitDriver, end_program  # noqa: E402
from window_session import EMAIL, MEDIA_HOOK, PASSWORD, FakeServiceWithAudio  # noqa: E402

RATE = 8000
BLOCK = 160                      # 20 ms at RATE
SUSTAIN_BLOCKS = 5               # 100 ms
SILENT_LIMIT = 1.0               # seconds: a longer wait for sound is a silent press
TONE_SECONDS = 240
TRACK_A, TRACK_B, PAD = "TB-1001", "TB-1003", "PAD-INTRO-1"   # TB-1003 is in the second playlist
FREQUENCIES = {TRACK_A: 440.0, TRACK_B: 660.0, PAD: 1000.0}
FIRST, SECOND = "PL-1", "PL-TB-7"
STOP_PAUSES = (0.0, 0.15, 0.5, 1.0)
OUTPUTS = {"alsasink": None, "pulsesink": "pulsesink:MAX"}
PATTERNS = ("fresh play", "resume", "stop then play", "double press", "pause while a resume waits",
            "pad over a track", "playlist switch while playing", "stop then play at once",
            "stop then play 150 ms apart", "seek while playing", "seek far ahead on a slow link",
            "pad after a sound server hold on a slow link")
# The slow-link patterns: the service's media route sends at --slow-link kB/s from the press of a
# fresh play of the track (or the pad) on, so that the element loads over that link.
SLOW_PATTERNS = {"seek far ahead on a slow link", "pad after a sound server hold on a slow link"}
# Patterns measured along with another as its floor, press for press: the fresh play over the
# slow link that each far seek starts from.
FLOORS = {"seek far ahead on a slow link": "fresh play on a slow link"}
# How far ahead of where the track stands the far seeks go, in turn.
FAR_AHEAD = (100.0, 160.0, 130.0, 190.0, 115.0, 175.0)
HOLD_SECONDS = 3.0
# After a hold, the pad's tone counts as back once it sounds this long without a break.
STEADY_SECONDS = 2.0
# Patterns whose press follows or makes a break in a tone that was sounding: their figure is the
# silence after the press (see `resumed`), not the first sound.
GAP_PATTERNS = {"stop then play at once": 0.0, "stop then play 150 ms apart": 0.15, "seek while playing": None,
                "seek far ahead on a slow link": None}
# Where the seeks go, in turn: forward and back, never near the tone's end.
SEEK_TARGETS = (90.0, 30.0, 150.0, 60.0, 120.0)
# The page with its media elements loaded as plain ones, for --compare-plain-load: setting `loop`
# does nothing, so no element ever loads as a looping one.
PLAIN_LOAD = """
Object.defineProperty(HTMLMediaElement.prototype, 'loop', { configurable: true, get() { return false; }, set() {} });
"""

# The page with its media elements loaded as looping ones, the way it loaded them before: `loop`
# set before each load and cleared once the media is known, so that WebKit's player streams the
# source without a copy of its own (for --compare-looping-load).
LOOPING_LOAD = """
(() => {
  const looping = (element) => {
    element.loop = true;
    element.addEventListener('loadedmetadata', () => { element.loop = false; }, { once: true });
  };
  const source = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src');
  Object.defineProperty(HTMLMediaElement.prototype, 'src', {
    configurable: true,
    get() { return source.get.call(this); },
    set(value) { looping(this); source.set.call(this, value); },
  });
  const load = HTMLMediaElement.prototype.load;
  HTMLMediaElement.prototype.load = function loopingLoad() {
    if (this.getAttribute('src')) looping(this);
    return load.call(this);
  };
})();
"""

PAGE_HOOK = MEDIA_HOOK + """
if (!window.__bench) {
  window.__bench = { reloads: [], presses: [] };
  const now = () => performance.timeOrigin + performance.now();
  const load = HTMLMediaElement.prototype.load;
  HTMLMediaElement.prototype.load = function countedLoad() {
    if (!this.paused && this.getAttribute('src')) window.__bench.reloads.push(now());
    return load.call(this);
  };
  // Clicks `selector` and records when media element `index` then moves on.
  window.__bench.press = (selector, index) => {
    const element = window.__e2eMedia[index];
    const from = element ? element.currentTime : 0;
    const source = element ? element.getAttribute('src') : null;
    const record = { at: now(), moving: 0 };
    window.__bench.presses.push(record);
    document.querySelector(selector).click();
    const poll = setInterval(() => {
      const m = window.__e2eMedia[index];
      // A new source plays from its start.
      const past = m && m.getAttribute('src') === source ? from : 0;
      if (m && !m.paused && m.currentTime > past + 0.02) {
        record.moving = now();
        clearInterval(poll);
      }
    }, 4);
    setTimeout(() => clearInterval(poll), 20000);
    return window.__bench.presses.length - 1;
  };
  // Moves the active card's timeline to `seconds` as a user's drag does (its input event), and
  // records when media element `index` then plays past it.
  window.__bench.seek = (seconds, index) => {
    const record = { at: now(), moving: 0 };
    window.__bench.presses.push(record);
    const timeline = document.querySelector('.tracks article.track.active .timeline');
    timeline.value = String(seconds);
    timeline.dispatchEvent(new Event('input'));
    const source = window.__e2eMedia[index].getAttribute('src');
    const poll = setInterval(() => {
      const m = window.__e2eMedia[index];
      // A seek answered with a source that starts at the target plays that from its start.
      const past = m && m.getAttribute('src') === source ? seconds : 0;
      if (m && !m.paused && !m.seeking && m.currentTime > past + 0.02) {
        record.moving = now();
        clearInterval(poll);
      }
    }, 4);
    setTimeout(() => clearInterval(poll), 300000);
    return window.__bench.presses.length - 1;
  };
  // A seek `ahead` seconds past where media element `index` stands (whole seconds: the
  // timeline's step).
  window.__bench.seekAhead = (ahead, index) =>
    window.__bench.seek(Math.round(window.__e2eMedia[index].currentTime + ahead), index);
  // Stop, then after `pause` seconds (0: in the same task) play of the track, as two presses.
  window.__bench.stopThenPlay = (stop, play, pause) => {
    document.querySelector(stop).click();
    if (pause <= 0) return window.__bench.press(play, 0);
    return new Promise((done) => setTimeout(() => done(window.__bench.press(play, 0)), pause * 1000));
  };
}
"""



class MonitorRecorder:
    """Records the null sink's monitor as 16-bit mono samples, tying them to time.monotonic()."""

    def __init__(self, server_address):
        self.samples = bytearray()
        self.lock = threading.Lock()
        self.offset = math.inf
        self.process = subprocess.Popen(
            ["parec", f"--device={NULL_SINK}.monitor", "--format=s16le", f"--rate={RATE}", "--channels=1",
             "--latency-msec=5", "--raw"],
            stdout=subprocess.PIPE, env=dict(os.environ, PULSE_SERVER=server_address))
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        fd = self.process.stdout.fileno()
        while True:
            piece = os.read(fd, 4096)
            arrived = time.monotonic()
            if not piece:
                return
            with self.lock:
                self.samples += piece
                self.offset = min(self.offset, arrived - (len(self.samples) // 2) / RATE)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.thread.join(10)

    def view(self, last):
        """The first `last` samples, copied: the reading thread may grow the buffer meanwhile."""
        with self.lock:
            return memoryview(bytes(self.samples[: last * 2])).cast("h")

    def magnitude(self, view, block, coefficient):
        """Goertzel magnitude of the BLOCK samples from `block` at the coefficient's frequency."""
        s1 = s2 = 0.0
        for x in view[block:block + BLOCK]:
            s1, s2 = x + coefficient * s1 - s2, s1
        return math.sqrt(max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2))

    def resumed(self, frequency, start, end, within=0.3):
        """(break, back): monotonic times at which the first break in the tone at `frequency` that
        began within `within` s of `start` began (`start` itself when it was silent then) and at
        which the tone sounded again after it (None if it never did); (start, start) when there
        was no break."""
        first = max(0, int((start - self.offset) * RATE))
        last = min(len(self.samples) // 2, int((end - self.offset) * RATE))
        coefficient = 2 * math.cos(2 * math.pi * frequency / RATE)
        threshold = 0.25 * 16000 * 0.82 * 0.82 * BLOCK / 2
        view = self.view(last)
        for block in range(first, min(last, first + int(within * RATE)) - BLOCK + 1, BLOCK // 4):
            if self.magnitude(view, block, coefficient) < threshold:
                gap = max(start, self.offset + block / RATE)
                return gap, self.onset(frequency, gap, end)
        return start, start

    def steady_from(self, frequency, start, end, steady=STEADY_SECONDS):
        """Monotonic time from which the tone at `frequency` sounded without a break (every 20 ms
        block present) for `steady` s, at or after `start`; None if it never did before `end`."""
        first = max(0, int((start - self.offset) * RATE))
        last = min(len(self.samples) // 2, int((end - self.offset) * RATE))
        coefficient = 2 * math.cos(2 * math.pi * frequency / RATE)
        threshold = 0.25 * 16000 * 0.82 * 0.82 * BLOCK / 2
        view = self.view(last)
        since = None
        for block in range(first, last - BLOCK + 1, BLOCK):
            if self.magnitude(view, block, coefficient) < threshold:
                since = None
                continue
            if since is None:
                since = block
            if (block + BLOCK - since) / RATE >= steady:
                return max(start, self.offset + since / RATE)
        return None

    def onset(self, frequency, start, end):
        """Monotonic time at which the tone at `frequency` began to sound at or after `start`
        (before `end`) and stayed for SUSTAIN_BLOCKS blocks; `start` itself when it was sounding
        already; None if it never did."""
        first = max(0, int((start - self.offset) * RATE))
        last = min(len(self.samples) // 2, int((end - self.offset) * RATE))
        coefficient = 2 * math.cos(2 * math.pi * frequency / RATE)
        # Present: a quarter of what a tone at the page's starting levels (0.82 x 0.82 of the
        # files' amplitude) gives.
        threshold = 0.25 * 16000 * 0.82 * 0.82 * BLOCK / 2
        view = self.view(last)
        run = []
        for block in range(first, last - BLOCK + 1, BLOCK):
            level = self.magnitude(view, block, coefficient)
            run = run + [(block, level)] if level > threshold else []
            if len(run) >= SUSTAIN_BLOCKS:
                break
        else:
            return None
        # The onset, to 5 ms: the middle of the first window (sliding by 5 ms) that holds at
        # least half the steady level, that is half of it holds the tone.
        steady = statistics.median(level for _, level in run[1:])
        for block in range(max(0, run[0][0] - BLOCK), run[0][0] + BLOCK, BLOCK // 4):
            if self.magnitude(view, block, coefficient) >= steady / 2:
                return max(start, self.offset + (block + BLOCK / 2) / RATE)
        return self.offset + run[0][0] / RATE


class Window:
    """One run of the program with one output, driven through WebKitWebDriver."""

    def __init__(self, options, output_ranks, data_home, log_path, page=None):
        env = dict(os.environ, XDG_DATA_HOME=data_home)
        env.pop("GST_PLUGIN_FEATURE_RANK", None)
        if output_ranks:
            env["GST_PLUGIN_FEATURE_RANK"] = output_ranks
        self.driver = WebKitDriver(env, log_path=log_path)
        self.session = self.driver.new_session(options.binary)
        self.session.wait_for("return document.readyState === 'complete';")
        self.session.execute(PAGE_HOOK)
        if page:
            self.session.execute(page)
        self.wall_minus_monotonic = statistics.median([time.time() - time.monotonic() for _ in range(50)])
        self.sign_in()

    def js(self, script, *args):
        return self.session.execute(script, *args)

    def wait(self, script, *args, timeout=20):
        return self.session.wait_for(script, *args, timeout=timeout)

    def sign_in(self):
        screen = self.wait(SCREEN.replace("return {", "return ['access', 'fallback', 'workspace'].includes(screen) && {"))
        if screen["screen"] == "access":
            self.js("const f = document.querySelector('#login-form').elements;"
                    "f.email.value = arguments[0]; f.password.value = arguments[1];", EMAIL, PASSWORD)
            self.click('#login-form button[type="submit"]')
            self.wait(SCREEN.replace("return {", "return screen === 'workspace' && {"))

    def click(self, selector):
        self.js("document.querySelector(arguments[0]).click();", selector)

    def choose_playlist(self, playlist_id):
        self.js("const s = document.querySelector('#playlist-select'); s.value = arguments[0];"
                "s.dispatchEvent(new Event('change'));", playlist_id)
        self.wait("return !!document.querySelector(`.tracks [data-play]`);")

    def press(self, selector, index, script=None, *args, patience=15):
        """Presses and waits until the element moves (up to `patience` s); answers the press's
        record. `script` with `args`, when given, makes the press instead and answers its number."""
        if script is None:
            number = self.js("return window.__bench.press(arguments[0], arguments[1]);", selector, index)
        else:
            number = self.js(script, *args)
        deadline = time.monotonic() + patience
        while time.monotonic() < deadline:
            record = self.js("return window.__bench.presses[arguments[0]];", number)
            if record["moving"]:
                break
            time.sleep(0.05)
        return record

    def monotonic(self, page_ms):
        return page_ms / 1000.0 - self.wall_minus_monotonic if page_ms else None

    def reloads(self):
        return [self.monotonic(at) for at in self.js("return window.__bench.reloads;")]

    def paused(self, index):
        self.wait("const m = window.__e2eMedia[arguments[0]]; return m && m.paused;", index)

    def close(self):
        end_program(self.session, self.driver)


def sink_of(stream):
    """The GStreamer sink a stream at the sound server came from: GStreamer's ALSA sink reaches
    it through the server's ALSA plugin, whose streams carry that plugin's name."""
    return "alsasink" if stream.get("application.name", "").startswith("ALSA plug-in") else "pulsesink"


class Conditions:
    """What the slow-link patterns change around a press: the service's pace and the sound server."""

    def __init__(self, service, server, slow_link_kbs, hold_link_kbs):
        self.service = service
        self.server = server
        self.slow_link = int(slow_link_kbs * 1000)
        self.hold_link = int(hold_link_kbs * 1000)

    def link_for(self, pattern):
        return self.hold_link if pattern == "pad after a sound server hold on a slow link" else self.slow_link


def play_selector(item):
    return f'.tracks [data-play="{item}"]'


def run_pattern(window, pattern, count, presses, conditions):
    """Presses `pattern` `count` times, each with the track of the first playlist playing before
    it; appends (pattern, item, press, moving) to `presses` (monotonic times; for a hold, its
    end stands for the press)."""
    for number in range(count):
        item, index = TRACK_A, 0
        if pattern in SLOW_PATTERNS:
            # A fresh load over the slow link, sounding steadily before the press.
            conditions.service.pace_media(conditions.link_for(pattern))
            window.click("#stop-all")
            window.paused(0)
            time.sleep(0.4)
            if pattern == "seek far ahead on a slow link":
                # The floor of the far seek, taking turns with it: a fresh play on the same link.
                record = window.press(play_selector(TRACK_A), 0, patience=60)
                presses.append((FLOORS[pattern], TRACK_A, window.monotonic(record["at"]), window.monotonic(record["moving"])))
            else:
                item, index = PAD, 1
                window.press('.pad[data-slot="1"] .pad-play', index)
            time.sleep(1.0)
        if pattern == "fresh play":
            window.click("#stop-all")
            window.paused(0)
            time.sleep(0.4)
        elif pattern == "resume":
            window.click(play_selector(TRACK_A))
            window.paused(0)
            time.sleep(0.5)
        elif pattern == "stop then play":
            window.click(f'.tracks [data-stop="{TRACK_A}"]')
            window.wait("const m = window.__e2eMedia[0]; return m.paused && m.currentTime === 0;")
            time.sleep(STOP_PAUSES[number % len(STOP_PAUSES)])
        elif pattern == "double press":
            window.click(play_selector(TRACK_A))
            time.sleep(0.06)
        elif pattern == "pause while a resume waits":
            window.click(play_selector(TRACK_A))
            window.paused(0)
            time.sleep(0.4)
            window.js("const b = document.querySelector(arguments[0]); b.click(); b.click();", play_selector(TRACK_A))
            window.paused(0)
            time.sleep(0.3)
        elif pattern == "pad over a track":
            item, index = PAD, 1
        elif pattern == "playlist switch while playing":
            window.choose_playlist(SECOND)
            item = TRACK_B
        if pattern in GAP_PATTERNS:
            # The track sounding steadily before the press.
            time.sleep(0.3)
        if pattern == "pad after a sound server hold on a slow link":
            with conditions.server.held():
                time.sleep(HOLD_SECONDS)
            record = {"at": None, "moving": 0}
            held_until = time.monotonic()
            # Long enough for a reload over the slow link to sound.
            time.sleep(10.0)
            presses.append((pattern, item, held_until, None))
            conditions.service.pace_media(0)
            window.click('.pad[data-slot="1"] .pad-stop')
            window.press(play_selector(TRACK_A), 0)
            time.sleep(0.3)
            continue
        if pattern == "seek while playing":
            record = window.press(None, index, "return window.__bench.seek(arguments[0], 0);",
                                  SEEK_TARGETS[number % len(SEEK_TARGETS)])
        elif pattern == "seek far ahead on a slow link":
            # The seek sounds once the player has read up to it: over the slow link, a minute or two.
            record = window.press(None, index, "return window.__bench.seekAhead(arguments[0], 0);",
                                  FAR_AHEAD[number % len(FAR_AHEAD)], patience=280)
        elif pattern in GAP_PATTERNS:
            record = window.press(None, index, "return window.__bench.stopThenPlay(arguments[0], arguments[1], arguments[2]);",
                                  f'.tracks [data-stop="{TRACK_A}"]', play_selector(TRACK_A), GAP_PATTERNS[pattern])
        else:
            record = window.press(play_selector(item) if item != PAD else '.pad[data-slot="1"] .pad-play', index)
        time.sleep(0.6)
        presses.append((pattern, item, window.monotonic(record["at"]), window.monotonic(record["moving"])))
        if pattern == "seek far ahead on a slow link":
            conditions.service.pace_media(0)
        if pattern == "pad over a track":
            window.click('.pad[data-slot="1"] .pad-stop')
            time.sleep(0.3)
        elif pattern == "playlist switch while playing":
            window.choose_playlist(FIRST)
            window.press(play_selector(TRACK_A), 0)
            time.sleep(0.3)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, math.ceil(fraction * len(ordered)) - 1))]


def summary(values):
    if not values:
        return "-"
    return (f"median {statistics.median(values) * 1000:.0f} ms, p95 {percentile(values, 0.95) * 1000:.0f} ms,"
            f" worst {max(values) * 1000:.0f} ms")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--fake-service", required=True)
    parser.add_argument("--service-port", type=int, required=True)
    parser.add_argument("--presses", type=int, default=50, help="presses of each pattern with each output")
    parser.add_argument("--rounds", type=int, default=2, help="program runs per output (the presses are split)")
    parser.add_argument("--work", default=None, help="folder for the sound server and logs (default: temporary)")
    parser.add_argument("--json", default=None, help="also write every press's figures there")
    parser.add_argument("--output", action="append", choices=list(OUTPUTS), default=None,
                        help="only this sound output (may be given twice; default: both)")
    parser.add_argument("--pattern", action="append", choices=list(PATTERNS), default=None,
                        help="only this press pattern (may be given again; default: every one)")
    parser.add_argument("--slow-link", type=float, default=64.0,
                        help="kB/s of the slow link of the far seeks (a 320 kbit/s track takes 40)")
    parser.add_argument("--hold-link", type=float, default=48.0,
                        help="kB/s of the slow link of the pad held by the sound server")
    parser.add_argument("--compare-plain-load", action="store_true",
                        help="also run each output with the page's elements loaded as plain (not looping) ones,"
                             " taking turns with the page as it is")
    parser.add_argument("--compare-looping-load", action="store_true",
                        help="also run each output with the page's elements loaded as looping ones (as it loaded"
                             " them before), taking turns with the page as it is")
    options = parser.parse_args()
    outputs = {name: (ranks, None) for name, ranks in OUTPUTS.items() if not options.output or name in options.output}
    for wanted, label, page in ((options.compare_plain_load, "plain load", PLAIN_LOAD),
                                (options.compare_looping_load, "looping load", LOOPING_LOAD)):
        if wanted:
            for name in [n for n, (_, p) in outputs.items() if p is None]:
                outputs[f"{name}, {label}"] = (outputs[name][0], page)
    patterns = tuple(p for p in PATTERNS if not options.pattern or p in options.pattern)

    work = options.work or tempfile.mkdtemp(prefix="tambolin-time-to-sound-")
    os.makedirs(work, exist_ok=True)
    service = FakeServiceWithAudio(options.fake_service, options.service_port, os.path.join(work, "fake-service.log"))
    service.start()
    for item, frequency in FREQUENCIES.items():
        service.put_media(item, tone_mp3(frequency, TONE_SECONDS))
    server = PrivateSoundServer(os.path.join(work, "sound"), os.path.join(work, "sound-server.log"))
    server.start()
    os.environ["PULSE_SERVER"] = server.address
    recorder = MonitorRecorder(server.address)
    conditions = Conditions(service, server, options.slow_link, options.hold_link)
    results = {name: [] for name in outputs}
    reloads = {name: [] for name in outputs}
    per_round = [options.presses // options.rounds + (1 if r < options.presses % options.rounds else 0)
                 for r in range(options.rounds)]
    try:
        with tempfile.TemporaryDirectory(prefix="tambolin-time-to-sound-data-") as data_home:
            for round_number, count in enumerate(per_round):
                order = list(outputs) if round_number % 2 == 0 else list(reversed(outputs))
                for name in order:
                    ranks, page = outputs[name]
                    window = Window(options, ranks, data_home, os.path.join(work, f"driver-{name}.log"), page)
                    try:
                        window.press(play_selector(TRACK_A), 0)
                        # The sink this run really played through: the program's choice of
                        # output can fall back to GStreamer's own (PulseAudio's sink) when the
                        # machine is too busy for it.
                        sinks = {sink_of(stream) for stream in server.sink_input_properties()}
                        presses = []
                        for pattern in patterns:
                            run_pattern(window, pattern, count, presses, conditions)
                        sinks |= {sink_of(stream) for stream in server.sink_input_properties()}
                        sink = "+".join(sorted(sinks)) or "none"
                        results[name] += [press + (sink,) for press in presses]
                        reloads[name] += window.reloads()
                    finally:
                        window.close()
                    print(f"round {round_number + 1}, {name}: {len(presses)} presses through {sink}"
                          f" (load average {os.getloadavg()[0]:.1f})", flush=True)
    finally:
        time.sleep(0.5)
        recorder.stop()
        server.stop()
        service.stop()

    print(f"load average at the end: {os.getloadavg()}")
    every = {}
    for name, presses in results.items():
        presses.sort(key=lambda p: p[2])
        rows = []
        for i, (pattern, item, at, moving, sink) in enumerate(presses):
            until = presses[i + 1][2] if i + 1 < len(presses) else at + 20
            silence = None
            if pattern in GAP_PATTERNS:
                gap, sound = recorder.resumed(FREQUENCIES[item], at, until)
                silence = None if sound is None else sound - gap
            elif pattern == "pad after a sound server hold on a slow link":
                sound = recorder.steady_from(FREQUENCIES[item], at, until)
            else:
                sound = recorder.onset(FREQUENCIES[item], at, until)
            reloaded = sum(1 for r in reloads[name] if at <= r < until)
            rows.append({"pattern": pattern, "item": item, "sink": sink,
                         "moving": None if moving is None else moving - at,
                         "sound": None if sound is None else sound - at, "silence": silence, "reloads": reloaded})
        every[name] = rows
        # Each page's presses by the sink they really played through, whatever the run asked for.
        for sink in sorted({r["sink"] for r in rows}):
            print(f"\n{name}, played through {sink}")
            shown = tuple(p for pattern in patterns for p in (pattern, FLOORS.get(pattern)) if p)
            for pattern in shown + ("all",):
                chosen = [r for r in rows if r["sink"] == sink and pattern in ("all", r["pattern"])]
                if not chosen:
                    continue
                to_sound = [r["sound"] if r["sound"] is not None else math.inf for r in chosen]
                to_moving = [r["moving"] if r["moving"] is not None else math.inf for r in chosen
                             if r["pattern"] != "pad after a sound server hold on a slow link"]
                silent = sum(1 for t in to_sound if t > SILENT_LIMIT)
                print(f"  {pattern:<30} {len(chosen):4d} presses | to moving: {summary(to_moving)} | to sound: "
                      f"{summary(to_sound)} | silent > {SILENT_LIMIT:.0f} s: {silent} | reloaded: "
                      f"{sum(1 for r in chosen if r['reloads'])}")
                if pattern in GAP_PATTERNS:
                    gaps = [r["silence"] if r["silence"] is not None else math.inf for r in chosen]
                    print(f"  {'':<30} the break in the tone: {summary(gaps)}")
    if options.json:
        with open(options.json, "w") as f:
            json.dump(every, f, indent=1)


if __name__ == "__main__":
    main()
