"""A private sound server for end-to-end runs, so that the window plays through a real one as
users' machines do, not through GStreamer's fake sink. The program has its web process play
through GStreamer's ALSA sink, which reaches this server through the server's ALSA plugin: the
system's ALSA configuration makes that plugin the default device while a PulseAudio server
answers at PULSE_SERVER.

Each run starts its own PulseAudio daemon with a null sink, in a runtime folder of its own
under the build tree, serving an anonymous unix socket; PULSE_SERVER points the program, the
browser and their web processes at it. The run also keeps what a crash leaves: core files are
allowed, and the driver (and so the program and its web process) works in a folder under the
test artifacts, where a core file lands; their standard error goes to the driver's log there.

Typical use in a test script's main():

    with sound_for_run(OPTIONS.sound_folder, OPTIONS.artifacts, "library") as run:
        ... WebKitDriver(env, log_path=run.driver_log, work_folder=run.work_folder) ...
"""

import array
import contextlib
import ctypes
import math
import os
import resource
import shutil
import signal
import socket
import struct
import subprocess
import time

NULL_SINK = "tambolin_e2e"


def tone_wav(frequency, seconds, rate):
    """A sine tone as a 16-bit mono WAV file's bytes, for the fake service to serve as a track."""
    samples = array.array("h", (int(16000 * math.sin(2 * math.pi * frequency * i / rate))
                                for i in range(int(seconds * rate))))
    data = samples.tobytes()
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 1, 1, rate,
                         rate * 2, 2, 16, b"data", len(data))
    return header + data


# MP3 tones as the service serves its tracks: 44.1 kHz stereo at 320 kbit/s, encoded by LAME
# (libmp3lame, which libsndfile and so the sound server bring along). Encoding minutes of audio
# takes tens of seconds on a busy machine, so one period of MP3_PERIOD_FRAMES frames is encoded
# and repeated: the encoder's bit reservoir is off, so each frame stands alone, and the period
# holds whole cycles of every frequency that is a multiple of 5/32 Hz (440, 660, 1000 Hz...).
MP3_RATE = 44100
MP3_FRAME_SAMPLES = 1152
MP3_PERIOD_FRAMES = 245          # 6.4 s
MP3_KBITS = 320


def _lame():
    lame = ctypes.CDLL("libmp3lame.so.0")
    lame.lame_init.restype = ctypes.c_void_p
    for name in ("lame_set_in_samplerate", "lame_set_out_samplerate", "lame_set_num_channels", "lame_set_brate",
                 "lame_set_mode", "lame_set_disable_reservoir", "lame_set_bWriteVbrTag", "lame_set_quality"):
        getattr(lame, name).argtypes = [ctypes.c_void_p, ctypes.c_int]
    lame.lame_init_params.argtypes = [ctypes.c_void_p]
    lame.lame_encode_buffer_interleaved.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int,
                                                    ctypes.c_void_p, ctypes.c_int]
    lame.lame_encode_flush.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
    lame.lame_close.argtypes = [ctypes.c_void_p]
    return lame


def _mp3_frames(data):
    """The frames of a CBR MPEG-1 layer III stream at MP3_KBITS and MP3_RATE."""
    frames, position = [], 0
    while position + 4 <= len(data):
        if data[position] != 0xFF or data[position + 1] & 0xE0 != 0xE0:
            raise ValueError(f"no MP3 frame at byte {position}")
        length = 144 * MP3_KBITS * 1000 // MP3_RATE + ((data[position + 2] >> 1) & 1)
        frames.append(data[position:position + length])
        position += length
    return frames


def tone_mp3(frequency, seconds):
    """A sine tone as the bytes of an MP3 file of at least `seconds` (whole periods)."""
    if (frequency * 32) % 5:
        raise ValueError("the tone's frequency must be a multiple of 5/32 Hz")
    lame = _lame()
    encoder = lame.lame_init()
    if not encoder:
        raise RuntimeError("LAME did not start")
    try:
        for name, value in (("in_samplerate", MP3_RATE), ("out_samplerate", MP3_RATE), ("num_channels", 2),
                            ("brate", MP3_KBITS), ("mode", 1), ("disable_reservoir", 1), ("bWriteVbrTag", 0),
                            ("quality", 7)):
            getattr(lame, f"lame_set_{name}")(encoder, value)
        if lame.lame_init_params(encoder) < 0:
            raise RuntimeError("LAME refused its settings")
        period = MP3_PERIOD_FRAMES * MP3_FRAME_SAMPLES
        one = array.array("h")
        for i in range(period):
            value = int(16000 * math.sin(2 * math.pi * frequency * i / MP3_RATE))
            one.append(value)
            one.append(value)
        # Three periods, so that the middle one is encoded with the tone before and after it.
        pcm = one * 3
        out = ctypes.create_string_buffer(int(1.25 * 3 * period) + 7200)
        size = lame.lame_encode_buffer_interleaved(encoder, pcm.buffer_info()[0], 3 * period, out, len(out))
        tail = ctypes.create_string_buffer(7200)
        flushed = lame.lame_encode_flush(encoder, tail, len(tail))
        if size < 0 or flushed < 0:
            raise RuntimeError("LAME failed to encode")
    finally:
        lame.lame_close(encoder)
    middle = b"".join(_mp3_frames(out.raw[:size] + tail.raw[:flushed])[MP3_PERIOD_FRAMES:2 * MP3_PERIOD_FRAMES])
    return middle * math.ceil(seconds / (period / MP3_RATE))


# A unix socket's path has room for 107 bytes.
SOCKET_PATH_LIMIT = 107


class PrivateSoundServer:
    def __init__(self, folder, log_path):
        self.folder = os.path.abspath(folder)
        self.socket_path = os.path.join(self.folder, "native")
        self.log_path = log_path
        self.process = None

    @property
    def address(self):
        return f"unix:{self.socket_path}"

    def start(self):
        if len(self.socket_path.encode()) > SOCKET_PATH_LIMIT:
            raise RuntimeError(f"sound server socket path too long for a unix socket: {self.socket_path}")
        shutil.rmtree(self.folder, ignore_errors=True)
        runtime = os.path.join(self.folder, "runtime")
        os.makedirs(runtime, mode=0o700)
        # The daemon's own folders (cookie, state) stay inside the private folder.
        env = dict(os.environ, HOME=self.folder, PULSE_RUNTIME_PATH=runtime, XDG_RUNTIME_DIR=runtime,
                   XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
                   XDG_STATE_HOME=os.path.join(self.folder, "state"))
        env.pop("PULSE_SERVER", None)
        command = ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                   "--realtime=no", "--high-priority=no", "--log-target=stderr", "--log-level=notice",
                   "-L", f"module-null-sink sink_name={NULL_SINK}",
                   "-L", f"module-native-protocol-unix socket={self.socket_path} auth-anonymous=1"]
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(command, env=env, cwd=self.folder, stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=log)
        deadline = time.monotonic() + 15
        while not self._accepts():
            if self.process.poll() is not None:
                raise RuntimeError(f"the sound server ended at start (see {self.log_path})")
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"the sound server did not start (see {self.log_path})")
            time.sleep(0.05)

    def _accepts(self):
        if not os.path.exists(self.socket_path):
            return False
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            try:
                probe.connect(self.socket_path)
                return True
            except OSError:
                return False

    def sink_inputs(self):
        """The streams playing into the null sink right now (one line each, as pactl lists them)."""
        listed = subprocess.run(["pactl", "list", "short", "sink-inputs"], capture_output=True, text=True,
                                env=dict(os.environ, PULSE_SERVER=self.address), timeout=10, check=True)
        return [line for line in listed.stdout.splitlines() if line.strip()]

    def sink_input_properties(self):
        """The properties of each stream playing into the null sink right now, as pactl lists
        them (for example application.name, application.process.binary)."""
        listed = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True,
                                env=dict(os.environ, PULSE_SERVER=self.address), timeout=10, check=True)
        streams = []
        for line in listed.stdout.splitlines():
            if line.startswith("Sink Input #"):
                streams.append({})
            elif streams and line.startswith("\t\t") and " = " in line:
                name, value = line.strip().split(" = ", 1)
                streams[-1][name] = value.strip('"')
        return streams

    @contextlib.contextmanager
    def held(self):
        """The daemon stopped (SIGSTOP) for the block, as a sound server that does not get a
        processor for a while: every stream's writes wait meanwhile. It goes on (SIGCONT) after."""
        os.kill(self.process.pid, signal.SIGSTOP)
        try:
            yield
        finally:
            os.kill(self.process.pid, signal.SIGCONT)

    def stop(self):
        if self.process and self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGCONT)
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None


class Run:
    """Where one test script's program runs and leaves its traces."""

    def __init__(self, sound, artifacts, name):
        self.sound = sound
        self.work_folder = os.path.join(artifacts, f"{name}-work")
        self.driver_log = os.path.join(artifacts, f"{name}-driver.log")


def allow_core_files():
    soft, hard = resource.getrlimit(resource.RLIMIT_CORE)
    if soft != hard:
        resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))


@contextlib.contextmanager
def sound_for_run(sound_folder, artifacts, name):
    """Starts the private sound server for the run named `name` and points every program started
    meanwhile at it; stops it at the end."""
    os.makedirs(artifacts, exist_ok=True)
    allow_core_files()
    server = PrivateSoundServer(os.path.join(sound_folder, name), os.path.join(artifacts, f"{name}-sound-server.log"))
    server.start()
    run = Run(server, artifacts, name)
    os.makedirs(run.work_folder, exist_ok=True)
    before = os.environ.get("PULSE_SERVER")
    os.environ["PULSE_SERVER"] = server.address
    try:
        yield run
    finally:
        if before is None:
            os.environ.pop("PULSE_SERVER", None)
        else:
            os.environ["PULSE_SERVER"] = before
        server.stop()
