"""End-to-end checks of importing MP3 files and of the offline library in the real window: the
test build's open-file dialog answers the paths this script gives it (a test-only command), the
imported tracks play through the program's loopback bridge, and a downloaded playlist plays
after a restart with the fake service stopped.

Run by CTest as:
  xvfb-run -a ... python3 import_offline_e2e.py --binary <tambolin-test> --fake-service <fake_service>
      --service-port <port> --fixtures <tests/fixtures> --artifacts <dir> --sound-folder <dir>
The steps run in order and build on each other.
"""

import json
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_session import WindowTestCase, long_mp3, run_window_tests  # noqa: E402

PLAY_EVENTS_PATH = "/api/app-local-play-events.php"
IMPORT_LIMIT = 50
SERVICE_IMPORTS = 1            # the service's record already lists one track imported on another PC
NOT_MP3 = "letra.mp3"
NOT_MP3_TEXT = f"{NOT_MP3}: El archivo no contiene audio MP3 válido."
ROUNDS = 6
# Everything the download progress line showed, collected as the page changes.
PROGRESS_HOOK = """
window.__progressTexts = [];
new MutationObserver(() => {
  const line = document.querySelector('#download-progress');
  const shown = line && !line.hidden ? line.textContent : '';
  const texts = window.__progressTexts;
  if (shown && texts[texts.length - 1] !== shown) texts.push(shown);
}).observe(document.querySelector('#app'), { subtree: true, childList: true, characterData: true, attributes: true });
"""


def id3v1(title):
    """A 128-byte ID3v1 tag: it makes each copy of the same audio a file of its own."""
    field = title.encode("latin-1")[:30].ljust(30, b"\0")
    return b"TAG" + field + b"Tambolin".ljust(30, b"\0") + b"\0" * 30 + b"2026" + b"\0" * 30 + b"\x0c"


class ImportAndOfflineEndToEnd(WindowTestCase):
    NAME = "import-offline-e2e"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Items of a few MB, so that the progress line counts megabytes.
        big = long_mp3(cls.OPTIONS.fixtures, 1800)
        for item in ("TB-1001", "TB-1002", "PAD-INTRO-1", "PAD-FX-2"):
            cls.service.put_media(item, big)
        cls.user_files = tempfile.mkdtemp(prefix="tambolin-user-files-")
        cls.addClassCleanup(shutil.rmtree, cls.user_files, ignore_errors=True)
        audio = long_mp3(cls.OPTIONS.fixtures, 300)
        cls.waltz = cls.user_file("Vals del ensayo.mp3", audio + id3v1("Vals del ensayo"))
        cls.cumbia = cls.user_file("Cumbia.mp3", audio + id3v1("Cumbia"))
        cls.not_mp3 = cls.user_file(NOT_MP3, "Letra de la canción, no audio.\n".encode("utf-8") * 40)
        cls.many = [cls.user_file(f"pista-{n:02d}.mp3", audio + id3v1(f"Pista {n}")) for n in range(47)]
        cls.start_program()

    @classmethod
    def user_file(cls, name, content):
        path = os.path.join(cls.user_files, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    # -- helpers --------------------------------------------------------------------------------

    def answer_dialog(self, paths=None):
        """Gives the next file dialog its answer; answers how many dialogs opened so far."""
        state, value = self.session.invoke("test_answer_file_dialog", {} if paths is None else {"paths": paths})
        self.assertEqual(state, "ok", value)
        return value

    def imported(self):
        return self.js("return Array.from(document.querySelectorAll('#popup .picker-track'))"
                       ".map((r) => [r.dataset.id, r.querySelector('strong').textContent]);")

    def imported_id(self, title):
        found = [row[0] for row in self.imported() if row[1] == title]
        self.assertEqual(len(found), 1, self.imported())
        return found[0]

    def import_through_dialog(self, paths):
        self.answer_dialog(paths)
        self.click("#import-in-library")
        return self.wait("const line = document.querySelector('#popup .preview-error');"
                         "return document.querySelector('#popup .track-picker') && line && line.textContent;",
                         timeout=60)

    def open_imported_library(self):
        self.click("#imported-library")
        self.wait("return !!document.querySelector('#popup .track-picker');")

    def card_ids(self):
        return self.js("return Array.from(document.querySelectorAll('.tracks article.track'))"
                       ".map((c) => c.getAttribute('data-track-id'));")

    def play_events_for(self, item_id):
        """The item's play events the service received, each once (an upload may be repeated)."""
        events = {}
        for request in self.service.requests_to(PLAY_EVENTS_PATH):
            for event in json.loads(request["body"]).get("events", []):
                if event.get("item_id") == item_id:
                    events[event.get("event_id")] = event
        return list(events.values())

    def wait_for_play_events(self, item_id, count, timeout=30):
        """The item's play events the service received, once there are `count` (or the timeout)."""
        deadline = time.monotonic() + timeout
        while len(self.play_events_for(item_id)) < count and time.monotonic() < deadline:
            time.sleep(0.2)
        # A moment more: a start counted twice would arrive with the same upload.
        time.sleep(0.5)
        return self.play_events_for(item_id)

    def sync_now(self):
        self.click("#menu")
        self.click("#refresh")

    # -- steps ----------------------------------------------------------------------------------

    def test_1_three_files_of_which_one_is_not_mp3_import_two(self):
        self.sign_in()
        opened = self.answer_dialog()
        self.open_imported_library()
        line = self.import_through_dialog([self.waltz, self.not_mp3, self.cumbia])
        self.assertEqual(line, f"2 pistas importadas. {NOT_MP3_TEXT}")
        self.assertEqual(self.answer_dialog(), opened + 1)
        titles = sorted(row[1] for row in self.imported())
        self.assertIn("Vals del ensayo", titles)
        self.assertIn("Cumbia", titles)
        self.assertEqual(self.js("return document.querySelector('#imported-library small').textContent;"),
                         f"{SERVICE_IMPORTS + 2}/{IMPORT_LIMIT}")

    def test_2_an_imported_track_counts_a_play_per_start_and_none_per_resume(self):
        waltz = self.imported_id("Vals del ensayo")
        cumbia = self.imported_id("Cumbia")
        # Into the first playlist, and into a new one made with the wizard.
        self.click(f'.picker-track[data-id="{waltz}"] input[type=checkbox]')
        self.click(f'.picker-track[data-id="{cumbia}"] input[type=checkbox]')
        self.click("#add-selected")
        self.wait(f"return !!document.querySelector('.tracks [data-track-id=\"{waltz}\"]');")
        self.click("#menu")
        self.click("#create-playlist")
        self.js("document.querySelector('#create-form').elements.name.value = 'Ensayo local';")
        self.click('#create-form button[type="submit"]')
        self.click('[data-library="local"]')
        self.click(f'.picker-track[data-id="{waltz}"] input[type=checkbox]')
        self.click("#add-selected")
        self.wait("return document.querySelector('#popup').hidden;")
        self.assertEqual(self.card_ids(), [waltz])
        type(self).second_playlist = self.js("return document.querySelector('#playlist-select').value;")

        self.click(f'.tracks [data-play="{waltz}"]')
        first = self.wait_advancing(0, past=0.3)
        self.assertTrue(first["src"].startswith("http://127.0.0.1:"), first["src"])
        self.assertAlmostEqual(self.element(0)["volume"], 0.82 * 0.82 * 0.95, places=3)
        for round_number in range(ROUNDS):
            with self.subTest(round=round_number):
                self.click(f'.tracks [data-stop="{waltz}"]')
                self.wait("const m = window.__e2eMedia[0]; return m.paused && m.currentTime === 0;")
                self.settle_briefly((0.0, 0.2, 1.0)[round_number % 3])
                self.click(f'.tracks [data-play="{waltz}"]')
                self.assertEqual(self.wait_advancing(0, past=0)["src"], first["src"])
                # Pauses and resumes, one of them pressed before the resume showed any sign.
                self.click(f'.tracks [data-play="{waltz}"]')
                self.wait("return window.__e2eMedia[0].paused;")
                self.click(f'.tracks [data-play="{waltz}"]')
                self.click(f'.tracks [data-play="{waltz}"]')
                self.wait("return window.__e2eMedia[0].paused;")
                self.click(f'.tracks [data-play="{waltz}"]')
                self.wait_advancing(0)
                self.assert_no_failure_shown()
        self.click("#stop-all")
        self.wait("return document.querySelector('#stop-all').disabled;")
        # The first start and one per stop; the sync uploads them.
        self.sync_now()
        self.assertEqual(len(self.wait_for_play_events(waltz, 1 + ROUNDS)), 1 + ROUNDS)

    def test_3_with_fifty_imports_the_library_is_full_and_no_dialog_opens(self):
        self.open_imported_library()
        line = self.import_through_dialog(self.many)
        self.assertEqual(line, "47 pistas importadas.")
        self.assertEqual(self.js("return document.querySelector('#imported-library small').textContent;"),
                         f"{IMPORT_LIMIT}/{IMPORT_LIMIT}")
        opened = self.answer_dialog()
        self.click("#import-in-library")
        self.assertEqual(self.dialog()["title"], "Biblioteca completa")
        self.settle_briefly(0.5)
        self.assertEqual(self.answer_dialog(), opened)
        self.close_dialog()

    def test_4_a_deleted_import_leaves_every_playlist_and_the_users_file_stays(self):
        self.open_imported_library()
        waltz = self.imported_id("Vals del ensayo")
        self.click(f'[data-delete-import="{waltz}"]')
        self.assertEqual(self.dialog()["title"], "Eliminar pista importada")
        self.click("#confirm-delete-import")
        self.wait(f"return !!document.querySelector('#popup .track-picker')"
                  f" && !document.querySelector('#popup [data-id=\"{waltz}\"]');")
        self.close_dialog()
        self.assertEqual(self.card_ids(), [])
        self.choose_playlist("PL-1")
        self.assertNotIn(waltz, self.card_ids())
        self.assertTrue(os.path.exists(self.waltz))

    def test_5_a_downloaded_playlist_shows_its_progress_and_is_ready(self):
        self.choose_playlist("PL-1")
        self.wait("return !document.querySelector('#download-playlist').disabled;")
        self.js(PROGRESS_HOOK)
        self.click("#download-playlist")
        self.assertEqual(self.dialog()["title"], "Biblioteca offline")
        self.click("#start-download")
        done = self.wait("const t = document.getElementById('modal-title');"
                         "return t && t.textContent === 'Playlist lista sin conexión'"
                         " && document.querySelector('#popup p').textContent;", timeout=120)
        self.assertRegex(done, r"^\d+ audios protegidos en esta PC\.$")
        texts = self.js("return window.__progressTexts;")
        self.assertEqual(texts[0], "Preparando descarga…")
        self.assertTrue(any(re.fullmatch(r"Descargando playlist · \d+/\d+ audios · \d+\.\d MB recibidos", t)
                            for t in texts), texts)
        self.close_dialog()
        self.wait("return document.querySelector('#download-playlist').classList.contains('ready');")
        self.assertEqual(self.js("return document.querySelector('#download-playlist').getAttribute('aria-label');"),
                         "Playlist descargada")

    def test_6_without_the_service_a_downloaded_and_an_imported_track_play(self):
        self.service.stop()
        self.start_program()
        self.sign_in()
        self.choose_playlist("PL-1")
        cumbia = [i for i in self.card_ids() if i.startswith("LOCAL-W-")]
        self.assertEqual(len(cumbia), 1, self.card_ids())
        self.click('.tracks [data-play="TB-1001"]')
        self.wait_advancing(0, past=0.3)
        self.assert_no_failure_shown()
        self.click(f'.tracks [data-play="{cumbia[0]}"]')
        self.wait(f"return document.querySelector('[data-track-id=\"{cumbia[0]}\"]').classList.contains('playing');")
        self.wait_advancing(0, past=0.3)
        self.assert_no_failure_shown()
        self.click("#stop-all")

    def test_7_removing_the_download_turns_the_button_back(self):
        self.wait("return document.querySelector('#download-playlist').classList.contains('ready');")
        self.click("#download-playlist")
        self.click("#remove-download")
        self.assertEqual(self.dialog()["title"], "Borrar descarga")
        self.click("#confirm-remove-download")
        self.wait("return !document.querySelector('#download-playlist').classList.contains('ready');")
        self.assertEqual(self.js("return document.querySelector('#download-playlist').getAttribute('aria-label');"),
                         "Descargar playlist")


def main():
    run_window_tests(ImportAndOfflineEndToEnd)


if __name__ == "__main__":
    main()
