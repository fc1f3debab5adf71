"""Processor time of the page while one track plays, in the real window (a measurement, not a
test). The test build shows a generated library (200 playlists of 100, `--tracks` tracks) from
the standalone fake service, whose media route serves a tone for the first track of the shown
playlist; the sound goes through the program's proxy to a private PulseAudio daemon's null sink.

    xvfb-run -a -s "-screen 0 1440x900x24 -noreset" python3 bench/playback/playback_cpu_bench.py \\
        --binary build/src/app/tambolin-test --fake-service build/tests/fake_service \\
        --service-port <port> [--tracks 5000] [--seconds 20] [--rounds 3] [--smoke]

Two sides, interleaved (each round runs both, in alternating order), each for `--seconds`:
- "page": the track's play button pressed (a real pointer click); the page plays it through its
  deck and keeps the card's and pads' indicators up to date on every media event;
- "floor": the same press, the same element playing the same source, with no indicator
  updated: the page's look-up of the workspace (`#app`'s querySelector('.workspace'), with which
  the deck's change callback begins) answers nothing for the measured time, so the callback
  returns at once; the deck's own listeners and its stall watch run as on the other side.
Each side starts from a quiet page (the track stopped) and is measured from the first moving of
its element. For each it reports:
- the web process's main thread's share of one core: utime + stime of
  /proc/<pid>/task/<pid>/stat over the wall time (the whole web process's share beside it);
- how much of the measured time the element played (its position's advance over the wall time);
- the document changes (MutationObserver over the whole document: attributes, character data
  and child lists) a second, and how many of them left a value as it was: an attribute or text
  record whose new value equals its old one, or a child list record whose added nodes' markup
  equals its removed nodes' markup.
`--smoke` is the smallest run for CI: 1,000 tracks, one round of 2 s a side.
"""

import argparse
import os
import statistics
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "edit_road"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from sound_server import PrivateSoundServer, tone_wav  # noqa: E402
from window_bench import LibraryService, Window, load_average, process_tree, command_of, temporary_data_home  # noqa: E402
from window_session import MEDIA_HOOK  # noqa: E402

RATE = 8000
TONE_SECONDS = 300
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# Counts the document's changes, and those that left a value as it was. Records come in order;
# the new value of an attribute or text record is the old value of the next record of the same
# node (and attribute) in the batch, else the node's value now.
CHANGE_COUNTER = """
if (!window.__changes) {
  const counter = { all: 0, same: 0, on: false, kinds: {} };
  const markup = (nodes) => Array.from(nodes).map((n) => n.outerHTML ?? n.textContent).join('');
  const observer = new MutationObserver((records) => {
    if (!counter.on) return;
    const next = new Map();
    for (let i = records.length - 1; i >= 0; i -= 1) {
      const r = records[i];
      counter.all += 1;
      let same = false;
      if (r.type === 'attributes' || r.type === 'characterData') {
        const node = r.target;
        let keyed = next.get(node);
        if (!keyed) next.set(node, keyed = new Map());
        const key = r.type === 'attributes' ? `@${r.attributeName}` : '#text';
        const now = keyed.has(key) ? keyed.get(key)
          : (r.type === 'attributes' ? node.getAttribute(r.attributeName) : node.data);
        same = now === r.oldValue;
        keyed.set(key, r.oldValue);
      } else {
        same = r.addedNodes.length + r.removedNodes.length > 0 && markup(r.addedNodes) === markup(r.removedNodes);
      }
      if (same) {
        counter.same += 1;
        const name = `${r.type} ${r.attributeName || ''} ${r.target.nodeName || ''}`;
        counter.kinds[name] = (counter.kinds[name] || 0) + 1;
      }
    }
  });
  observer.observe(document, { attributes: true, attributeOldValue: true, characterData: true,
    characterDataOldValue: true, childList: true, subtree: true });
  window.__changes = counter;
}
"""

# The floor: the deck's change callback finds no workspace, so it updates no indicator.
FLOOR_ON = """
const app = document.querySelector('#app');
app.querySelector = (selector) => (selector === '.workspace' ? null : Element.prototype.querySelector.call(app, selector));
"""
FLOOR_OFF = "delete document.querySelector('#app').querySelector;"



def put_media(port, item_id, content):
    request = urllib.request.Request(f"http://127.0.0.1:{port}/__fake/media?item_id={item_id}", data=content,
                                     method="PUT")
    with urllib.request.urlopen(request, timeout=30) as response:
        response.read()


def cpu_ticks(path):
    with open(path) as f:
        stat = f.read()
    fields = stat[stat.rfind(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def web_process(window):
    """The web process that draws the page (the largest, should there be more)."""
    found = [pid for pid in process_tree(window.program)[1:] if command_of(pid).startswith("WebKitWebProces")]
    if not found:
        raise RuntimeError("no web process under the program")

    def rss(pid):
        with open(f"/proc/{pid}/statm") as f:
            return int(f.read().split()[1])
    return max(found, key=rss)


def measure(window, pid, seconds, element):
    """CPU shares of the web process's main thread and of the whole process, the document
    changes, and how far the element `element` answers played, over `seconds` from now."""
    position = f"return (() => {{ {element} }})().currentTime;"
    played = window.js(position)
    window.js("window.__changes.all = 0; window.__changes.same = 0; window.__changes.kinds = {};"
              "window.__changes.on = true;")
    main_path, all_path = f"/proc/{pid}/task/{pid}/stat", f"/proc/{pid}/stat"
    start, main0, all0 = time.monotonic(), cpu_ticks(main_path), cpu_ticks(all_path)
    time.sleep(seconds)
    main1, all1, wall = cpu_ticks(main_path), cpu_ticks(all_path), time.monotonic() - start
    played = window.js(position) - played
    # Records of the last task arrive in a microtask after it: read them once the page had a turn.
    changes = window.js("return new Promise((done) => setTimeout(() => {"
                        " window.__changes.on = false; done(window.__changes); }, 0));")
    return {"main": (main1 - main0) / CLOCK_TICKS / wall, "process": (all1 - all0) / CLOCK_TICKS / wall,
            "changes": changes["all"] / wall, "same": changes["same"], "kinds": changes["kinds"],
            "played": played / wall}


def wait_moving(window, script, *args):
    """Waits until the element `script` answers plays with its position past 0.3 s."""
    window.wait(f"const m = (() => {{ {script} }})(); return !!m && !m.paused && m.currentTime > 0.3;", *args,
                timeout=60)


def run_side(window, pid, track_id, seconds, floor):
    window.click(f'.tracks [data-play="{track_id}"]')
    wait_moving(window, "return window.__e2eMedia[0];")
    if floor:
        window.js(FLOOR_ON)
    try:
        figures = measure(window, pid, seconds, "return window.__e2eMedia[0];")
    finally:
        if floor:
            window.js(FLOOR_OFF)
    window.click(f'.tracks [data-stop="{track_id}"]')
    window.wait("const m = window.__e2eMedia[0]; return m.paused;")
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--fake-service", required=True)
    parser.add_argument("--service-port", type=int, required=True)
    parser.add_argument("--tracks", type=int, default=5000)
    parser.add_argument("--seconds", type=float, default=20, help="measured play of each side in each round")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--smoke", action="store_true", help="the smallest run: 1,000 tracks, one round of 2 s")
    parser.add_argument("--log-folder", default=os.getcwd(), help="where the logs and the sound server go")
    options = parser.parse_args()
    if options.smoke:
        options.tracks, options.seconds, options.rounds = 1000, 2.0, 1
    os.makedirs(options.log_folder, exist_ok=True)

    server = PrivateSoundServer(os.path.join(options.log_folder, "playback-cpu-sound"),
                                os.path.join(options.log_folder, "playback-cpu-sound.log"))
    server.start()
    os.environ["PULSE_SERVER"] = server.address
    results = {"page": [], "floor": []}
    print(f"{options.tracks} tracks, 200 playlists of 100; {options.rounds} rounds of {options.seconds:g} s a side"
          f" (load average {load_average()})", flush=True)
    try:
        with LibraryService(options.fake_service, options.service_port, options.tracks,
                            os.path.join(options.log_folder, "playback-cpu-fake-service.log")), \
                temporary_data_home(options.tracks) as data_home, \
                Window(options.binary, data_home, os.path.join(options.log_folder, "playback-cpu-driver.log")) as window:
            window.js(MEDIA_HOOK)
            window.sign_in()
            track_id = window.js("return document.querySelector('.tracks article.track').getAttribute('data-track-id');")
            put_media(options.service_port, track_id, tone_wav(440.0, TONE_SECONDS, RATE))
            window.js(CHANGE_COUNTER)
            pid = web_process(window)
            # Loaded once, so both sides play a source the element already holds.
            window.click(f'.tracks [data-play="{track_id}"]')
            wait_moving(window, "return window.__e2eMedia[0];")
            window.click(f'.tracks [data-stop="{track_id}"]')
            window.wait("const m = window.__e2eMedia[0]; return m.paused;")
            for number in range(options.rounds):
                sides = ["page", "floor"] if number % 2 == 0 else ["floor", "page"]
                for side in sides:
                    time.sleep(1)
                    figures = run_side(window, pid, track_id, options.seconds, side == "floor")
                    results[side].append(figures)
                    print(f"round {number + 1} {side:<5}: main thread {figures['main'] * 100:5.1f} % of a core,"
                          f" web process {figures['process'] * 100:5.1f} %, {figures['changes']:6.1f} changes/s,"
                          f" {figures['same']} leaving a value as it was {figures['kinds'] or ''},"
                          f" played {figures['played'] * 100:.0f} % of the time"
                          f" (load average {load_average()})", flush=True)
    finally:
        server.stop()

    print(f"\nmedians over {options.rounds} rounds (load average at the end {load_average()}):")
    for side, rows in results.items():
        if not rows:
            continue
        main_shares = [r["main"] * 100 for r in rows]
        print(f"  {side:<5}: main thread {statistics.median(main_shares):5.1f} % of a core"
              f" (range {min(main_shares):.1f}-{max(main_shares):.1f}),"
              f" web process {statistics.median(r['process'] * 100 for r in rows):5.1f} %,"
              f" {statistics.median(r['changes'] for r in rows):6.1f} changes/s,"
              f" {sum(r['same'] for r in rows)} changes leaving a value as it was")


if __name__ == "__main__":
    main()
