"""Sound output choice benchmark (a measurement, not a test): whether the program's web process is
started with GStreamer's ALSA sink ranked first where ALSA's default device plays through the sound
server, and what the choice costs the start-up. ALSA's whole configuration is a file holding
`pcm.!default { type pulse }` (ALSA_CONFIG_PATH); with `--sound-server FOLDER` it is the system's
own instead, with a private PulseAudio daemon (as the end-to-end tests start it, in FOLDER) that
PULSE_SERVER names, so that the pulse plugin's hook finds a server, as on a desktop.
GST_PLUGIN_FEATURE_RANK is unset.

Each round, the sides in turns (the order turned round every round), each a process of its own:
- the reader of ALSA's configuration alone (tambolin-alsa-default-pcm): its start to its answer
  (the end of its output), against /bin/true started and read the same way (the floor: starting
  and ending a process at that load);
- the program (`--binary`, and `--before`, an earlier build of it, when given), started directly
  under the same X server: whether its web process's environment ranks the ALSA sink first, and
  the time from the program's start to its web process's start, against bench/startup's
  bare_window (the floor: the same window and page load without the backend, and so without the
  choice). Both times come from the start times that /proc keeps, in steps of 10 ms.

    xvfb-run -a -s "-screen 0 1440x900x24" python3 bench/startup/sound_choice_bench.py \\
        --reader build/src/app/tambolin-alsa-default-pcm --binary build/src/app/tambolin \\
        [--floor build/bench/bare_window --floor-sources build/config/assets/embedded_assets.sources] \\
        [--before <earlier build>/src/app/tambolin] [--rounds 40] [--sound-server build/bench-sound]

A first round (empty profiles, nothing in the page cache) is not counted. The load average is
printed at the start and the end. The script ends with an error when a start of `--binary` gave
its web process no choice, or when a web process never started.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from sound_server import PrivateSoundServer  # noqa: E402

CHOICE = b"GST_PLUGIN_FEATURE_RANK=alsasink:MAX"
TICK_MS = 1000.0 / os.sysconf("SC_CLK_TCK")


def stat_of(pid):
    """(parent, state, start time in ticks, name) from /proc/<pid>/stat; None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return None
    name = stat[stat.index(b"(") + 1:stat.rindex(b")")].decode("utf-8", "replace")
    fields = stat.rsplit(b")", 1)[1].split()
    return int(fields[1]), fields[0].decode(), int(fields[19]), name


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = stat_of(int(entry))
            if stat is not None and stat[0] == pid:
                found.append((int(entry), stat))
    return found


def answer_time(command, env):
    """(ms from the start to the end of the output, the output) of one run of `command`."""
    started = time.monotonic()
    done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    return (time.monotonic() - started) * 1000.0, done.stdout.decode("utf-8", "replace").strip()


class Window:
    """A program that opens a window and starts a web process: the program, or the floor."""

    def __init__(self, name, command, work, env):
        self.name = name
        self.command = command
        self.env = dict(env, XDG_DATA_HOME=os.path.join(work, name + "-data"))
        os.makedirs(self.env["XDG_DATA_HOME"])
        self.to_web_process = []  # ms
        self.chosen = 0
        self.starts = 0

    def start_once(self):
        """(ms from the start to the web process's start, whether it ranks the ALSA sink first)."""
        program = subprocess.Popen(self.command, env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            own = stat_of(program.pid)
            while True:
                if program.poll() is not None:
                    raise RuntimeError(f"{self.name} ended with {program.returncode} before its web process started")
                web = [(pid, stat) for pid, stat in children_of(program.pid) if stat[3] == "WebKitWebProces"]
                if web:
                    break
                time.sleep(0.01)
            pid, stat = web[0]
            with open(f"/proc/{pid}/environ", "rb") as f:
                chosen = CHOICE in f.read().split(b"\0")
            return (stat[2] - own[2]) * TICK_MS, chosen
        finally:
            helpers = [pid for pid, _ in children_of(program.pid)]
            program.terminate()
            program.wait(timeout=60)
            # WebKit's processes end with the program; the next start waits for them.
            for helper in helpers:
                while stat_of(helper) is not None and stat_of(helper)[1] != "Z":
                    time.sleep(0.01)

    def run(self, counted):
        ms, chosen = self.start_once()
        if counted:
            self.starts += 1
            self.to_web_process.append(ms)
            self.chosen += chosen
        return ms, chosen


def spread(values):
    ordered = sorted(values)
    return (f"median {statistics.median(ordered):.0f} ms, 90th percentile {ordered[int(len(ordered) * 0.9)]:.0f} ms, "
            f"min {ordered[0]:.0f}, max {ordered[-1]:.0f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reader", required=True, help="tambolin-alsa-default-pcm")
    parser.add_argument("--binary", required=True, help="the program (release or test build)")
    parser.add_argument("--before", help="an earlier build of the program, measured beside it")
    parser.add_argument("--floor", help="bench/startup's bare_window (left out when not given)")
    parser.add_argument("--floor-sources", help="the page files for the floor")
    parser.add_argument("--rounds", type=int, default=40, help="counted rounds")
    parser.add_argument("--sound-server", help="a folder for a private PulseAudio daemon: the system's ALSA "
                        "configuration is read, with that server running")
    options = parser.parse_args()

    server = None
    if options.sound_server:
        os.makedirs(options.sound_server, exist_ok=True)
        server = PrivateSoundServer(os.path.join(options.sound_server, "server"),
                                    os.path.join(options.sound_server, "pulseaudio.log"))
        server.start()
    try:
        return measure(options, server)
    finally:
        if server:
            server.stop()


def measure(options, server):

    print(f"load average at the start: {' '.join(f'{x:.1f}' for x in os.getloadavg())}", flush=True)
    with tempfile.TemporaryDirectory(prefix="tambolin-sound-choice-") as work:
        config = os.path.join(work, "asound.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write("pcm.!default { type pulse }\n")
        env = dict(os.environ, ALSA_CONFIG_PATH=config)
        if server:
            env = dict(os.environ, PULSE_SERVER=server.address)
            env.pop("ALSA_CONFIG_PATH", None)
        env.pop("GST_PLUGIN_FEATURE_RANK", None)

        windows = [Window("program", [os.path.abspath(options.binary)], work, env)]
        if options.before:
            windows.append(Window("before", [os.path.abspath(options.before)], work, env))
        floor = None
        if options.floor:
            floor = Window("floor", [os.path.abspath(options.floor), os.path.abspath(options.floor_sources)], work,
                           env)
        reader, true = [], []
        answers = {}
        failed = False
        for round_number in range(options.rounds + 1):
            counted = round_number > 0
            sides = ["reader", "true", *windows] + ([floor] if floor else [])
            if round_number % 2:
                sides.reverse()
            line = []
            for side in sides:
                if side == "reader":
                    ms, answer = answer_time([os.path.abspath(options.reader)], env)
                    if counted:
                        reader.append(ms)
                        answers[answer] = answers.get(answer, 0) + 1
                    line.append(f"reader {ms:.0f} ms ({answer!r})")
                elif side == "true":
                    ms, _ = answer_time(["/bin/true"], env)
                    if counted:
                        true.append(ms)
                    line.append(f"true {ms:.0f} ms")
                else:
                    try:
                        ms, chosen = side.run(counted)
                    except RuntimeError as error:
                        print(error, flush=True)
                        failed = True
                        continue
                    if side is windows[0] and side is not floor and not chosen:
                        failed = True
                    line.append(f"{side.name} {ms:.0f} ms" + ("" if side is floor else f" (choice {'made' if chosen else 'missed'})"))
            label = f"round {round_number}" if counted else "first round (not counted)"
            print(f"{label}: " + ", ".join(line), flush=True)

        print(f"reader, start to answer over {len(reader)} starts: {spread(reader)}; answers {answers}")
        print(f"floor /bin/true, start to end: {spread(true)}")
        for side in windows:
            print(f"{side.name}: choice made in {side.chosen} of {side.starts} starts; start to web process "
                  f"{spread(side.to_web_process)}")
            pairs = [a / b for a, b in zip(side.to_web_process, floor.to_web_process) if b > 0] if floor else []
            if pairs:
                print(f"    against the floor, per round: median {statistics.median(pairs):.2f} "
                      f"(min {min(pairs):.2f}, max {max(pairs):.2f})")
        if floor:
            print(f"floor (bare_window): start to web process {spread(floor.to_web_process)}")
        print(f"load average at the end: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
