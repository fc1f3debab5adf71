"""What the end-to-end scripts that play sound in the real window share: the standalone fake
service with real MP3 audio put on its media route, the program started through WebKitWebDriver
on a data folder of its own, the sign-in, and readers of the page's media elements."""

import argparse
import os
import sys
import tempfile
import time
import unittest
import urllib.request

from account_e2e import SCREEN, FakeServiceProcess
from sound_server import sound_for_run
from webdriver import WebDriverError, WebKitDriver, end_program

EMAIL = "musico@tambolin.test"  # known to the standalone fake service from the start
PASSWORD = "clave-segura-1"
STREAM_PATH = "/api/stream-pro-track.php"
HOME_PATH = "/api/app-home.php"
AUDIO_FAILED = "No pudimos reproducir el audio"

# Every media element the page plays, collected as it calls play(): the deck's track element,
# its pad elements and the demo preview. Installed after the page loaded, before any press.
MEDIA_HOOK = """
if (!window.__e2eMedia) {
  window.__e2eMedia = [];
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function recordedPlay() {
    if (!window.__e2eMedia.includes(this)) window.__e2eMedia.push(this);
    return play.call(this);
  };
}
"""
MEDIA = """
return (window.__e2eMedia || []).map((m) => ({ src: m.getAttribute('src') || '', paused: m.paused,
  ended: m.ended, time: m.currentTime, volume: m.volume, ready: m.readyState }));
"""
ELEMENT_STATE = """
const m = window.__e2eMedia[arguments[0]];
return m && { paused: m.paused, time: m.currentTime, ready: m.readyState, network: m.networkState,
  seeking: m.seeking, ended: m.ended, error: m.error && m.error.code,
  buffered: Array.from({ length: m.buffered.length }, (_, i) => [m.buffered.start(i), m.buffered.end(i)]) };
"""
CARDS = """
return Array.from(document.querySelectorAll('.tracks article.track.active')).map((c) => [c.dataset.trackId,
  c.className, c.querySelector('[data-play]').getAttribute('aria-label')]);
"""
DIALOG = """
const popup = document.querySelector('#popup');
if (!popup || popup.hidden) return null;
const title = document.getElementById('modal-title');
const line = popup.querySelector('p');
return { title: title ? title.textContent : '', text: line ? line.textContent : '' };
"""


def long_mp3(fixtures, seconds):
    """A real MP3 of about `seconds`: the frames of a short fixture (MPEG 2.5 layer III, 72 ms
    a frame, no tags, no bit reservoir across its start) repeated."""
    with open(os.path.join(fixtures, "mp3", "untagged.mp3"), "rb") as f:
        frames = f.read()
    return frames * max(1, round(seconds / (len(frames) / 72 * 0.072)))


class FakeServiceWithAudio(FakeServiceProcess):
    def put_media(self, item_id, content):
        self._put(f"/__fake/media?item_id={item_id}", content)

    def pace_media(self, bytes_per_second):
        """Every item's audio leaves at `bytes_per_second` from the next request on, as over a
        slow link; 0 sends it at once again."""
        self._put(f"/__fake/media?pace={int(bytes_per_second)}", b"")

    def refuse_media(self, item_id):
        """The item answers 404 until its content is put again."""
        self._put(f"/__fake/media?item_id={item_id}&fail=404", b"")

    def _put(self, path, body):
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=body, method="PUT")
        with urllib.request.urlopen(request, timeout=10) as response:
            response.read()

    def requests_to(self, path, query=None):
        return [r for r in self.requests() if r["path"] == path and (query is None or r["query"] == query)]


def header(request, name):
    values = [value for key, value in request["headers"] if key.lower() == name.lower()]
    return values[0] if len(values) == 1 else None


class WindowTestCase(unittest.TestCase):
    """A class of ordered steps against one fake service and one program run (restartable)."""

    OPTIONS = None  # set by the script's main()
    NAME = "window"

    @classmethod
    def setUpClass(cls):
        options = cls.OPTIONS
        cls.service = FakeServiceWithAudio(options.fake_service, options.service_port,
                                           os.path.join(options.artifacts, f"{cls.NAME}-fake-service.log"))
        cls.driver = None
        cls.session = None
        # Class cleanups run also when a later part of a set-up fails.
        cls.service.start()
        cls.addClassCleanup(cls.service.stop)
        cls.data_home = tempfile.TemporaryDirectory(prefix=f"tambolin-{cls.NAME}-")
        cls.addClassCleanup(cls.data_home.cleanup)
        cls.addClassCleanup(cls.stop_program)

    @classmethod
    def start_program(cls):
        cls.stop_program()
        options = cls.OPTIONS
        env = dict(os.environ, XDG_DATA_HOME=cls.data_home.name)
        cls.driver = WebKitDriver(env, log_path=options.run.driver_log, work_folder=options.run.work_folder)
        cls.session = cls.driver.new_session(options.binary)
        cls.session.wait_for("return document.readyState === 'complete';")
        cls.session.execute(MEDIA_HOOK)

    @classmethod
    def stop_program(cls):
        session, driver = cls.session, cls.driver
        cls.session = cls.driver = None
        end_program(session, driver)

    def tearDown(self):
        outcome = getattr(self, "_outcome", None)
        failed = outcome is not None and not outcome.success
        if failed and self.session:
            try:
                self.session.screenshot(os.path.join(self.OPTIONS.artifacts, f"{self.NAME}-{self._testMethodName}.png"))
            except Exception:  # noqa: BLE001 - a screenshot is a courtesy; the failure is already reported
                pass

    # -- page helpers ---------------------------------------------------------------------------

    def js(self, script, *args):
        return self.session.execute(script, *args)

    def wait(self, script, *args, timeout=20):
        return self.session.wait_for(script, *args, timeout=timeout)

    def click(self, selector):
        self.assertTrue(self.js("const e = document.querySelector(arguments[0]); if (!e || e.disabled) return false;"
                                "e.click(); return true;", selector), f"nothing to click at {selector}")

    def sign_in(self):
        screen = self.wait(SCREEN.replace("return {", "return ['access', 'fallback', 'workspace'].includes(screen) && {"))
        if screen["screen"] == "access":
            self.js("const f = document.querySelector('#login-form').elements;"
                    "f.email.value = arguments[0]; f.password.value = arguments[1];", EMAIL, PASSWORD)
            self.click('#login-form button[type="submit"]')
            screen = self.wait(SCREEN.replace("return {", "return ['fallback', 'workspace'].includes(screen) && {"))
        self.assertEqual(screen["screen"], "workspace")

    def choose_playlist(self, playlist_id):
        self.js("const s = document.querySelector('#playlist-select'); s.value = arguments[0];"
                "s.dispatchEvent(new Event('change'));", playlist_id)

    def dialog(self):
        return self.js(DIALOG)

    def close_dialog(self):
        self.js("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));")

    def media(self):
        return self.js(MEDIA)

    def element(self, index):
        return self.media()[index]

    def wait_advancing(self, index, past=None, timeout=20):
        """Waits until media element `index` plays with its position past `past` (its position
        now, when not given) and moving; answers that element's state."""
        start = self.element(index)["time"] if past is None else past
        try:
            return self.wait("const m = window.__e2eMedia[arguments[0]];"
                             "return m && !m.paused && m.currentTime > arguments[1] + 0.25"
                             " && { src: m.getAttribute('src'), time: m.currentTime };", index, start, timeout=timeout)
        except WebDriverError as error:
            raise AssertionError(f"media element {index} did not move past {start}: {self.js(ELEMENT_STATE, index)}"
                                 f" (card: {self.js(CARDS)})") from error

    def card(self, track_id):
        return self.js("const c = document.querySelector(`.tracks article[data-track-id=\"${arguments[0]}\"]`);"
                       "if (!c) return null; const b = c.querySelector('[data-play]');"
                       "return { active: c.classList.contains('active'), playing: c.classList.contains('playing'),"
                       " label: b.getAttribute('aria-label'), busy: b.getAttribute('aria-busy') };", track_id)

    def assert_no_failure_shown(self):
        shown = self.dialog()
        self.assertFalse(shown and shown["title"] == AUDIO_FAILED, f"a failure was shown: {shown}")

    def settle_briefly(self, seconds):
        time.sleep(seconds)


def run_window_tests(case):
    """A script's main(): reads the options CTest passes, starts the run's private sound server
    and runs the script's steps in order, stopping at the first failure; exits 0 when all passed."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--fake-service", required=True)
    parser.add_argument("--service-port", type=int, required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--sound-folder", required=True, help="where the run's private sound server lives")
    options, rest = parser.parse_known_args()
    WindowTestCase.OPTIONS = options
    with sound_for_run(options.sound_folder, options.artifacts, case.NAME) as run:
        options.run = run
        program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, failfast=True, exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)
