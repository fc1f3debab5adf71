"""End-to-end checks of playlist editing: the real test build in its real window, against the
standalone fake service on the test build's fixed port.

Run by CTest as:
  xvfb-run -a ... python3 library_e2e.py --binary <tambolin-test> --fake-service <fake_service>
                                         --service-port <port> --artifacts <dir> --sound-folder <dir>
The steps run in order and build on each other: sign in, create a playlist with the wizard's
picker, add a track, reorder, a refused rename, then a restart and a sign-in from a second,
empty data folder, which can only show the playlist if the service received it.
"""

import argparse
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sound_server import sound_for_run  # noqa: E402
from webdriver import WebKitDriver, end_program  # noqa: E402
from account_e2e import SCREEN, FakeServiceProcess  # noqa: E402

OPTIONS = None

EMAIL = "musico@tambolin.test"  # known to the standalone fake service from the start
PASSWORD = "clave-segura-1"
NEW_NAME = "Ensayo <del> jueves"
BALANCE_PATH = "/api/app-balance.php"
CREATE_PATH = "/api/app-create-playlist.php"
UPDATE_PATH = "/api/app-update-playlist.php"
LOCAL_TRACKS_PATH = "/api/app-local-tracks.php"
NAME_REFUSED = "Ingresa un nombre de 2 a 100 caracteres."


class LibraryEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OPTIONS.artifacts, exist_ok=True)
        cls.service = FakeServiceProcess(OPTIONS.fake_service, OPTIONS.service_port,
                                         os.path.join(OPTIONS.artifacts, "library-e2e-fake-service.log"))
        cls.service.start()
        cls.data_homes = []
        cls.driver = None
        cls.session = None
        cls.start_program()

    @classmethod
    def tearDownClass(cls):
        try:
            cls.stop_program()
        finally:
            cls.service.stop()
            for folder in cls.data_homes:
                folder.cleanup()

    @classmethod
    def start_program(cls, fresh_data=True):
        """Starts the program; with fresh_data, on a new, empty data folder."""
        cls.stop_program()
        if fresh_data:
            cls.data_homes.append(tempfile.TemporaryDirectory(prefix="tambolin-library-e2e-"))
        env = dict(os.environ)
        env["XDG_DATA_HOME"] = cls.data_homes[-1].name
        cls.driver = WebKitDriver(env, log_path=OPTIONS.run.driver_log, work_folder=OPTIONS.run.work_folder)
        cls.session = cls.driver.new_session(OPTIONS.binary)
        cls.session.wait_for("return document.readyState === 'complete';")

    @classmethod
    def stop_program(cls):
        session, driver = cls.session, cls.driver
        cls.session = cls.driver = None
        end_program(session, driver)

    # -- helpers --------------------------------------------------------------------------------

    def js(self, script, *args):
        return self.session.execute(script, *args)

    def wait(self, script, *args, timeout=20):
        return self.session.wait_for(script, *args, timeout=timeout)

    def screen(self):
        return self.js(SCREEN)["screen"]

    def wait_for_workspace(self):
        self.wait(SCREEN.replace("return {", "return ['access', 'fallback', 'workspace'].includes(screen) && {"))
        return self.screen()

    def click(self, selector):
        self.assertTrue(self.js("const e = document.querySelector(arguments[0]); if (!e) return false;"
                                "e.focus(); e.click(); return true;", selector), f"nothing to click at {selector}")

    def sign_in(self):
        if self.wait_for_workspace() == "access":
            self.js("const f = document.querySelector('#login-form').elements;"
                    "f.email.value = arguments[0]; f.password.value = arguments[1];", EMAIL, PASSWORD)
            self.click('#login-form button[type="submit"]')
            self.wait(SCREEN.replace("return {", "return ['fallback', 'workspace'].includes(screen) && {"))
        self.assertEqual(self.screen(), "workspace")

    def balance_requests(self):
        return sum(1 for r in self.service.requests() if r["path"] == BALANCE_PATH)

    def wait_for_sync_end(self, balance_before):
        """A sync run that reaches the service ends by asking the balance: wait for that request,
        then a moment for the page to take its answer, so the next edit starts a sync of its own.
        (Were it still running, the edit would go with the 30-second timer's sync instead.)"""
        deadline = time.monotonic() + 40
        while self.balance_requests() <= balance_before:
            self.assertLess(time.monotonic(), deadline, "no sync run reached the service")
            time.sleep(0.1)
        time.sleep(0.3)

    def card_ids(self):
        return self.js("return Array.from(document.querySelectorAll('.tracks article.track'))"
                       ".map((c) => c.getAttribute('data-track-id'));")

    def selected(self):
        return self.js("const s = document.querySelector('#playlist-select');"
                       "return [s.value, s.selectedOptions[0].textContent];")

    # -- steps ----------------------------------------------------------------------------------

    def test_1_signed_in_the_sample_library_is_shown(self):
        self.sign_in()
        self.assertEqual(self.selected(), ["PL-1", "Show del sábado"])
        self.assertEqual(self.card_ids(), ["TB-1001", "TB-1002"])
        self.wait("return document.querySelector('.balance strong').textContent === 'S/25.90';")

    def test_2_a_playlist_created_with_the_wizard_is_pushed_to_the_service(self):
        before = self.balance_requests()
        self.click("#menu")
        self.click("#create-playlist")
        self.js("document.querySelector('#create-form').elements.name.value = arguments[0];", NEW_NAME)
        self.click('#create-form button[type="submit"]')
        self.click('.picker-track[data-id="TB-1003"] input[type=checkbox]')
        self.click("#add-selected")
        self.wait("return document.querySelector('#popup').hidden;")
        self.assertEqual(self.selected()[1], NEW_NAME)
        self.assertEqual(self.card_ids(), ["TB-1003"])
        playlist_id = self.selected()[0]
        self.assertRegex(playlist_id, r"^PL-W-[0-9a-f-]{36}$")

        self.wait_for_sync_end(before)
        created = self.service.bodies_to(CREATE_PATH)
        self.assertEqual([(b["client_playlist_id"], b["name"], b["item_ids"]) for b in created],
                         [(playlist_id, NEW_NAME, ["TB-1003"])])

    def test_3_tracks_added_through_the_picker_and_reordered_are_pushed(self):
        playlist_id = self.selected()[0]
        before = self.balance_requests()
        self.click("#tambolin-library")
        self.assertEqual(self.js("return Array.from(document.querySelectorAll('.picker-track')).map((r) => r.dataset.id);"),
                         ["TB-1001", "TB-1002"])
        self.click('.picker-track[data-id="TB-1001"] input[type=checkbox]')
        self.click("#add-selected")
        self.wait("return document.querySelectorAll('.tracks article.track').length === 2;")
        self.assertEqual(self.card_ids(), ["TB-1003", "TB-1001"])
        self.wait_for_sync_end(before)
        self.assertEqual([(b["playlist_id"], b["action"], b["item_ids"]) for b in self.service.bodies_to(UPDATE_PATH)],
                         [(playlist_id, "add", ["TB-1001"])])

        before = self.balance_requests()
        self.js("document.querySelector('[data-drag=\"TB-1001\"]').dispatchEvent(new KeyboardEvent('keydown',"
                " { key: 'ArrowUp', altKey: true, bubbles: true, cancelable: true }));")
        self.wait("return document.querySelector('.tracks article.track').dataset.trackId === 'TB-1001';")
        self.wait_for_sync_end(before)
        reorders = [b for b in self.service.bodies_to(LOCAL_TRACKS_PATH) if b.get("action") == "reorder"]
        self.assertEqual([(b["playlist_id"], b["item_ids"]) for b in reorders], [(playlist_id, ["TB-1001", "TB-1003"])])
        self.session.screenshot(os.path.join(OPTIONS.artifacts, "library-e2e-workspace.png"))

    def test_4_a_refused_rename_shows_the_backend_text_in_the_dialog(self):
        self.click("#menu")
        self.click("#rename-playlist")
        self.js("document.querySelector('#playlist-new-name').value = ' X ';")
        self.click("#confirm-manage")
        error = self.wait("const b = document.querySelector('#confirm-manage');"
                          "return b && !b.disabled && document.querySelector('#popup .form-error').textContent;")
        self.assertEqual(error, NAME_REFUSED)
        self.js("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));")
        self.assertEqual(self.selected()[1], NEW_NAME)

    def test_5_after_a_restart_the_playlist_is_there(self):
        self.start_program(fresh_data=False)
        self.sign_in()
        self.click_playlist(NEW_NAME)
        self.assertEqual(self.card_ids(), ["TB-1001", "TB-1003"])

    def test_6_a_second_pc_receives_the_playlist_from_the_service(self):
        self.start_program(fresh_data=True)
        self.sign_in()
        self.click_playlist(NEW_NAME)
        self.assertEqual(self.card_ids(), ["TB-1001", "TB-1003"])

    def click_playlist(self, name):
        chosen = self.js("const s = document.querySelector('#playlist-select');"
                         "const o = Array.from(s.options).find((o) => o.textContent === arguments[0]);"
                         "if (!o) return Array.from(s.options).map((o) => o.textContent);"
                         "s.value = o.value; s.dispatchEvent(new Event('change')); return true;", name)
        self.assertIs(chosen, True, chosen)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--fake-service", required=True)
    parser.add_argument("--service-port", type=int, required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--sound-folder", required=True, help="where the run's private sound server lives")
    OPTIONS, rest = parser.parse_known_args()
    with sound_for_run(OPTIONS.sound_folder, OPTIONS.artifacts, "library-e2e") as run:
        OPTIONS.run = run
        program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, failfast=True, exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
