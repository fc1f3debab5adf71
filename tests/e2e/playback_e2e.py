"""End-to-end checks of playback in the real window: tracks, pads, the mixer and the pad picker
of the test build, playing real MP3 audio from the standalone fake service's media route through
the program's own loopback proxy, into a private PulseAudio daemon.

Run by CTest as:
  xvfb-run -a ... python3 playback_e2e.py --binary <tambolin-test> --fake-service <fake_service>
      --service-port <port> --fixtures <tests/fixtures> --artifacts <dir> --sound-folder <dir>
The steps run in order and build on each other in one program run.
"""

import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sound_server import tone_mp3  # noqa: E402
from window_session import (AUDIO_FAILED, HOME_PATH, STREAM_PATH, WindowTestCase, header,  # noqa: E402
                            long_mp3, run_window_tests)

TRACK = "TB-1001"          # in the first playlist, "Show del sábado" (PL-1)
TRACK_TITLE = "Amor de mis amores"
MISSING = "TB-1003"        # in "Clásicos criollos" (PL-TB-7); the service answers 404 for it
PAD_ONE, PAD_THREE = "PAD-INTRO-1", "PAD-FX-2"    # the first playlist's slots 1 and 3
PICKED = "PAD-MID-1"       # "Puente", assigned to slot 2 through the picker
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
# Several runs of the sequences that once lost a start or showed a failure for a plain pause.
ROUNDS = 12
# Waits between a stop and the next play, as users press them: at once, quickly, a second later.
STOP_PAUSES = (0.0, 0.15, 0.5, 1.0)
# Bytes a second of the slow links below: a little more than a 320 kbit/s track takes (40,000).
SLOW_LINK = 48_000
FAR_LINK = 64_000
# A bound that only a fault reaches: the element never sounding again.
NEVER = 120
# A seek 150 s ahead over FAR_LINK sounds within this long: the watch's window, then the start
# of a new source on that link (5 to 6 s). Reading up to the target took 60 to 100 s.
FAR_SEEK_SOUNDS = 25
# The active card's timeline: where the track stands, in whole seconds of the track.
TIMELINE_VALUE = "Number(document.querySelector('.tracks article.track.active .timeline').value)"
TIMELINE = f"return {TIMELINE_VALUE};"


class PlaybackEndToEnd(WindowTestCase):
    NAME = "playback-e2e"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Long enough that no step reaches the end (8 kbit/s: about 600 KB).
        audio = long_mp3(cls.OPTIONS.fixtures, 600)
        for item in (TRACK, "TB-1002", PAD_ONE, PAD_THREE, PICKED):
            cls.service.put_media(item, audio)
        cls.service.refuse_media(MISSING)
        cls.start_program()

    def press_track(self):
        self.click(f'.tracks [data-play="{TRACK}"]')

    def test_1_a_library_track_plays_through_the_proxy_with_the_accounts_credentials(self):
        self.sign_in()
        self.press_track()
        playing = self.wait_advancing(0, past=0.5)
        self.assertTrue(playing["src"].startswith("http://127.0.0.1:"), playing["src"])
        self.wait(f"return document.querySelector('[data-track-id=\"{TRACK}\"]').classList.contains('playing');")
        self.assertEqual(self.card(TRACK), {"active": True, "playing": True, "label": f"Pausar {TRACK_TITLE}",
                                            "busy": "false"})
        # The proxy fetched the item with the identity token of the program's own library
        # requests as its bearer token, and with this PC's device headers.
        fetched = self.service.requests_to(STREAM_PATH, f"item_id={TRACK}")
        self.assertGreater(len(fetched), 0)
        id_token = json.loads(self.service.requests_to(HOME_PATH)[-1]["body"])["id_token"]
        self.assertGreater(len(id_token), 0)
        for request in fetched:
            self.assertEqual(header(request, "Authorization"), f"Bearer {id_token}")
            self.assertRegex(header(request, "X-Tambolin-Device") or "", UUID)
            self.assertEqual(header(request, "X-Tambolin-Platform"), "windows")
        # The sound goes to the run's sound server, not to a fake sink, and through GStreamer's
        # ALSA sink and the server's ALSA plugin, not through PulseAudio's own sink.
        streams = self.OPTIONS.run.sound.sink_input_properties()
        self.assertGreater(len(streams), 0)
        for stream in streams:
            self.assertTrue(stream.get("application.name", "").startswith("ALSA plug-in"), stream)
            self.assertEqual(stream.get("application.process.binary"), "WebKitWebProcess", stream)
        self.assert_no_failure_shown()

    def test_1_b_the_playing_track_is_copied_to_a_file_of_the_player(self):
        # WebKit's player keeps a copy of a source loaded as a plain one (not looping) in a file
        # of its own as it arrives, so that rewinds and seeks play from it (see test 9 a).
        self.wait_advancing(0, past=0.2)
        web_processes = [pid for pid in os.listdir("/proc") if pid.isdigit() and self.is_this_runs_web_process(pid)]
        self.assertGreater(len(web_processes), 0)
        copies = []
        for pid in web_processes:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                try:
                    target = os.readlink(f"/proc/{pid}/fd/{fd}")
                except OSError:
                    continue  # closed meanwhile
                if "WebKit-Media-" in target:
                    copies.append(target)
        self.assertGreater(len(copies), 0)
        self.assertEqual(self.js("return window.__e2eMedia[0].loop;"), False)

    def is_this_runs_web_process(self, pid):
        try:
            with open(f"/proc/{pid}/comm") as comm:
                if comm.read().strip() != "WebKitWebProces":
                    return False
            with open(f"/proc/{pid}/environ", "rb") as environ:
                return f"XDG_DATA_HOME={self.data_home.name}".encode() in environ.read().split(b"\0")
        except OSError:
            return False

    def test_2_pause_and_resume_never_show_a_failure(self):
        for round_number in range(ROUNDS):
            with self.subTest(round=round_number):
                self.press_track()
                self.wait("return window.__e2eMedia[0].paused;")
                self.wait(f"return !document.querySelector('[data-track-id=\"{TRACK}\"]').classList.contains('playing');")
                self.press_track()
                if round_number % 2 == 1:
                    # A pause pressed at once, while the resume still waits for its first sign.
                    self.press_track()
                    self.wait("return window.__e2eMedia[0].paused;")
                    self.settle_briefly(0.3)
                    self.assert_no_failure_shown()
                    self.press_track()
                self.wait_advancing(0)
                self.assert_no_failure_shown()
                self.wait(f"return document.querySelector('[data-track-id=\"{TRACK}\"]').classList.contains('playing');")

    def test_3_stop_then_play_restarts_at_zero_without_a_new_url(self):
        source = self.element(0)["src"]
        for round_number in range(ROUNDS):
            with self.subTest(round=round_number):
                self.wait_advancing(0, past=0.6)
                self.click(f'.tracks [data-stop="{TRACK}"]')
                self.wait("const m = window.__e2eMedia[0]; return m.paused && m.currentTime === 0;")
                self.settle_briefly(STOP_PAUSES[round_number % len(STOP_PAUSES)])
                self.press_track()
                started = self.wait_advancing(0, past=0)
                self.assertLess(started["time"], 3.0)
                self.assertEqual(started["src"], source)
                self.wait(f"return document.querySelector('[data-track-id=\"{TRACK}\"]').classList.contains('playing');")
                self.assert_no_failure_shown()

    def test_4_two_pads_and_the_track_sound_together_and_a_pad_outlives_a_playlist_switch(self):
        self.click('.pad[data-slot="1"] .pad-play')
        self.click('.pad[data-slot="3"] .pad-play')
        self.wait("return window.__e2eMedia.length === 3;")
        for index in (0, 1, 2):
            self.wait_advancing(index)
        self.assertEqual(self.js("return Array.from(document.querySelectorAll('.pad.active')).map((p) => p.dataset.slot);"),
                         ["1", "3"])
        self.assertGreaterEqual(len(self.OPTIONS.run.sound.sink_inputs()), 3)

        self.choose_playlist("PL-TB-7")
        self.assertEqual(self.js("return document.querySelectorAll('.pad.active').length;"), 0)
        self.assertFalse(self.js("return document.querySelector('#stop-all').disabled;"))
        self.wait_advancing(1)
        self.choose_playlist("PL-1")
        self.wait("return document.querySelector('.pad[data-slot=\"1\"]').classList.contains('active');")
        self.click('.pad[data-slot="3"] .pad-stop')
        self.wait("return window.__e2eMedia[2].paused;")
        self.wait_advancing(1)
        self.wait_advancing(0)

    def test_5_the_mixer_levels_reach_the_elements(self):
        def set_level(label, value):
            self.js("const i = document.querySelector(`[data-volume=\"${arguments[0]}\"]`); i.value = arguments[1];"
                    "i.dispatchEvent(new Event('input'));", label, value)
        set_level("MASTER", 50)
        set_level("INSTR.", 82)
        volumes = [m["volume"] for m in self.media()]
        self.assertAlmostEqual(volumes[0], 0.41, places=3)
        self.assertAlmostEqual(volumes[1], 0.82 * 0.5, places=3)
        self.assertEqual(self.js("return document.querySelector('.mixer-channel.white .volume-value').textContent;"), "50%")

    def test_6_stop_all_silences_everything(self):
        self.click("#stop-all")
        self.wait("return window.__e2eMedia.every((m) => m.paused);")
        self.wait("return document.querySelector('#stop-all').disabled;")
        self.assertEqual(self.card(TRACK)["active"], False)

    def test_7_a_pad_assigned_through_the_picker_shows_after_the_refresh(self):
        self.click('[data-pad-settings="2"]')
        self.assertEqual(self.dialog()["title"], "Asignar PAD 2")
        self.js("const s = document.querySelector('#pad-search'); s.value = 'PUENTE'; s.dispatchEvent(new Event('input'));")
        self.assertEqual(self.js("return Array.from(document.querySelectorAll('#pad-options [data-sound]'))"
                                 ".filter((b) => !b.hidden).map((b) => b.dataset.sound);"), [PICKED])
        self.click(f'#pad-options [data-sound="{PICKED}"]')
        self.click("#confirm-pad")
        self.wait("return document.querySelector('#popup').hidden;")
        # The reload shows the stored view; the sync it starts brings the service's new record.
        self.wait("return document.querySelector('.pad[data-slot=\"2\"] .pad-play strong').textContent === 'Puente';",
                  timeout=40)
        self.assertIn("yellow", self.js("return document.querySelector('.pad[data-slot=\"2\"]').className;"))
        self.click('.pad[data-slot="2"] .pad-play')
        self.wait("return window.__e2eMedia.length === 4;")
        self.wait_advancing(3)
        self.click('.pad[data-slot="2"] .pad-stop')

    def test_8_a_track_the_service_refuses_shows_the_failure_dialog(self):
        self.choose_playlist("PL-TB-7")
        self.click(f'.tracks [data-play="{MISSING}"]')
        shown = self.wait(f"const t = document.getElementById('modal-title');"
                          f"return t && t.textContent === '{AUDIO_FAILED}' && document.querySelector('#popup p').textContent;")
        self.assertGreater(len(shown), 0)
        self.assertEqual(self.card(MISSING)["active"], False)
        self.close_dialog()


    def stop_all(self):
        self.js("const b = document.querySelector('#stop-all'); if (!b.disabled) b.click();")
        self.wait("return document.querySelector('#stop-all').disabled;")

    def fetches_of(self, item):
        return len(self.service.requests_to(STREAM_PATH, f"item_id={item}"))

    def test_9_a_stop_then_play_and_seeks_play_from_the_copy_without_asking_the_service(self):
        # Once a track has arrived, a stop and a play pressed at once, and seeks back and forward,
        # play from the player's own copy: the service is not asked again, so nothing waits for it.
        self.choose_playlist("PL-1")
        self.press_track()
        self.wait_advancing(0, past=1.0)
        self.wait("const m = window.__e2eMedia[0]; return m.buffered.length === 1 && m.buffered.end(0) >= m.duration - 0.5;")
        fetched = self.fetches_of(TRACK)
        for round_number in range(3):
            with self.subTest(round=round_number):
                self.js("document.querySelector(arguments[0]).click(); document.querySelector(arguments[1]).click();",
                        f'.tracks [data-stop="{TRACK}"]', f'.tracks [data-play="{TRACK}"]')
                self.assertLess(self.wait_advancing(0, past=0)["time"], 3.0)
                for seconds in (300.0, 30.0):
                    self.js("const t = document.querySelector('.tracks article.track.active .timeline');"
                            "t.value = String(arguments[0]); t.dispatchEvent(new Event('input'));", seconds)
                    self.assertLess(self.wait_advancing(0, past=seconds)["time"], seconds + 5)
        self.assertEqual(self.fetches_of(TRACK), fetched)
        self.assert_no_failure_shown()

    def test_9_b_a_pad_held_by_the_sound_server_plays_on_from_where_it_stood(self):
        # The sound server held for 3 s (as on a busy desktop) stops every stream meanwhile. A pad
        # whose source has arrived whole then plays on from where it stood once the server goes
        # on, without fetching its source again (which from its first byte, on a slow link, took
        # seconds): over a fast link and over a slow one.
        self.choose_playlist("PL-1")
        # 38.4 s at 320 kbit/s: 1.5 MB, which arrives over the slow link in about 32 s.
        self.service.put_media(PAD_ONE, tone_mp3(1000.0, 38.4))
        try:
            for link in (0, SLOW_LINK):
                with self.subTest(link=link):
                    self.service.pace_media(link)
                    self.click('.pad[data-slot="1"] .pad-play')
                    pad = self.wait("const i = window.__e2eMedia.findIndex((m) => !m.paused"
                                    " && (m.getAttribute('src') || '').endsWith(`/${arguments[0]}`)); return i >= 0 && [i];",
                                    PAD_ONE)[0]
                    self.wait_advancing(pad, past=0.5, timeout=NEVER)
                    # Its source has arrived whole: the player's network is idle.
                    self.wait("return window.__e2eMedia[arguments[0]].networkState === HTMLMediaElement.NETWORK_IDLE;",
                              pad, timeout=NEVER)
                    fetched = self.fetches_of(PAD_ONE)
                    stood = self.element(pad)["time"]
                    # Nothing asks the page anything meanwhile: its calls into the player may
                    # wait for the held server.
                    with self.OPTIONS.run.sound.held():
                        time.sleep(3.0)
                    self.wait_advancing(pad, past=stood + 0.5, timeout=NEVER)
                    self.assertEqual(self.fetches_of(PAD_ONE), fetched)
                    self.assert_no_failure_shown()
                    self.click('.pad[data-slot="1"] .pad-stop')
                    self.wait("return window.__e2eMedia[arguments[0]].paused;", pad)
        finally:
            self.service.pace_media(0)

    def test_9_c_a_seek_far_ahead_on_a_slow_link_sounds_within_seconds(self):
        # On a link a little faster than the track, a seek far ahead waited for the player to read
        # every byte up to it (a minute or more, 150 s ahead). Still waiting after the watch's
        # window, it gets a source of its own that starts at the target's bytes, and sounds after
        # the player's start on that link.
        self.service.put_media(TRACK, tone_mp3(440.0, 240))
        self.choose_playlist("PL-1")
        self.service.pace_media(FAR_LINK)
        try:
            self.stop_all()
            self.press_track()
            self.wait_advancing(0, past=1.0, timeout=NEVER)
            asked = len(self.service.requests_to(STREAM_PATH, f"item_id={TRACK}"))
            # The timeline counts whole seconds.
            target = int(self.js(TIMELINE)) + 150
            self.js("const t = document.querySelector('.tracks article.track.active .timeline');"
                    "t.value = String(arguments[0]); t.dispatchEvent(new Event('input'));", target)
            started = time.monotonic()
            self.wait(f"const m = window.__e2eMedia[0]; return !m.paused && !m.seeking && {TIMELINE_VALUE} >= arguments[0] + 1;",
                      target, timeout=FAR_SEEK_SOUNDS)
            stood = self.element(0)["time"]
            self.wait_advancing(0, past=stood, timeout=NEVER)
            self.assertLess(int(self.js(TIMELINE)), target + (time.monotonic() - started) + 2)
            # The service was asked for the track from the target's bytes on (40,000 a second).
            starts = [int(value[len("bytes="):].split("-")[0])
                      for value in (header(r, "Range") for r in self.service.requests_to(STREAM_PATH, f"item_id={TRACK}")[asked:])
                      if value and value.endswith("-")]
            self.assertTrue(any(abs(start - target * 40_000) < 4_000 for start in starts), (target, starts))
            self.assert_no_failure_shown()
            self.assertEqual(self.card(TRACK)["playing"], True)
        finally:
            self.service.pace_media(0)
            self.stop_all()


def main():
    run_window_tests(PlaybackEndToEnd)


if __name__ == "__main__":
    main()
