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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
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

    def test_1_b_the_playing_track_is_not_copied_to_a_file(self):
        # WebKit's player copies a source to a file of its own as it arrives unless the element
        # loops; with that copy, a source that arrives whole as the play reaches the player can
        # leave the element silent at its first frame until it is loaded again.
        self.wait_advancing(0, past=0.2)
        web_processes = [pid for pid in os.listdir("/proc") if pid.isdigit() and self.is_this_runs_web_process(pid)]
        self.assertGreater(len(web_processes), 0)
        for pid in web_processes:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                try:
                    target = os.readlink(f"/proc/{pid}/fd/{fd}")
                except OSError:
                    continue  # closed meanwhile
                self.assertNotIn("WebKit-Media-", target)
        # It loaded as a looping element and no longer loops: its end is an end.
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


def main():
    run_window_tests(PlaybackEndToEnd)


if __name__ == "__main__":
    main()
