"""Checks of the page alone, in WebKitGTK's MiniBrowser driven through WebKitWebDriver: the web
folder is served from 127.0.0.1, once as it is (outside the shell: no bridge) and once through
a harness page whose stand-in bridge holds every command call until the test answers it.

Run by CTest as:
  xvfb-run -a ... python3 page_e2e.py --browser <MiniBrowser> --web <web folder> --artifacts <dir>
      --sound-folder <dir>
"""

import argparse
import functools
import http.server
import os
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sound_server import sound_for_run  # noqa: E402
from webdriver import WebDriverError, WebKitDriver, end_program  # noqa: E402
from account_e2e import SCREEN  # noqa: E402
from page_audio_checks import ImportAndOfflineChecks, PlaybackChecks, pace_for, tone_for  # noqa: E402
from page_fixtures import (CLASSICS, FULL, HOSTILE_CLOSE, HOSTILE_IMG, IMPORTED, SHOW, T1, T2,  # noqa: E402,F401
                           T3, T4, library, playlist, track)

OPTIONS = None
NO_BRIDGE = "Abre esta pantalla en Tambolin App Windows."
HARNESS_FILES = {"/harness.html", "/fake-bridge.js"}

def notice(notice_id, created_at, kind="new_track"):
    return {"id": notice_id, "title": f"Aviso {notice_id}", "body": f"Detalle <b>{notice_id}</b>",
            "created_at": created_at, "data": {"type": kind, "item_id": "TRK-1"}}


UNSATISFIABLE = object()


def byte_range(header, size):
    """The first and last byte a Range header of one range asks of `size` bytes: None for the
    whole body (no header, or one this server does not read), UNSATISFIABLE past its end."""
    if not header or not header.startswith("bytes=") or "," in header:
        return None
    first, _, last = header[len("bytes="):].strip().partition("-")
    try:
        if not first:  # the last `last` bytes
            count = int(last)
            return (max(0, size - count), size - 1) if count > 0 else UNSATISFIABLE
        first = int(first)
        last = min(int(last), size - 1) if last else size - 1
    except ValueError:
        return None
    if first >= size or last < first:
        return UNSATISFIABLE
    return first, last


class Files(http.server.SimpleHTTPRequestHandler):
    """The web folder, plus the harness page and its stand-in bridge from tests/e2e/page, and
    generated tones under /audio/ that stand in for the backend's audio URLs."""

    requested = []

    def do_GET(self):
        if not self.path.startswith("/audio/"):
            return super().do_GET()
        Files.requested.append(self.path)
        body = tone_for(self.path)
        if body is None:
            self.send_error(404)
            return
        # Byte ranges are served as the program's audio proxy serves them: WebKit's player asks
        # for one whenever it seeks in media it keeps no copy of (a looping element, a rewind).
        whole = len(body)
        asked = byte_range(self.headers.get("Range"), whole)
        if asked is UNSATISFIABLE:
            self.send_response(416)
            self.send_header("Content-Range", f"bytes */{whole}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200 if asked is None else 206)
        self.send_header("Content-Type", "audio/wav")
        self.send_header("Accept-Ranges", "bytes")
        if asked is not None:
            first, last = asked
            body = body[first:last + 1]
            self.send_header("Content-Range", f"bytes {first}-{last}/{whole}")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        pace = pace_for(self.path)
        if pace is None:
            self.wfile.write(body)
            return
        # A slow network: a tenth of a second's worth at a time.
        piece = pace // 10
        try:
            for start in range(0, len(body), piece):
                self.wfile.write(body[start:start + piece])
                time.sleep(0.1)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def translate_path(self, path):
        clean = path.split("?", 1)[0]
        if clean in HARNESS_FILES:
            return os.path.join(HERE, "page", clean.lstrip("/"))
        return super().translate_path(path)

    def log_message(self, *args):
        pass


class PageTest(PlaybackChecks, ImportAndOfflineChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OPTIONS.artifacts, exist_ok=True)
        cls.files = Files
        handler = functools.partial(Files, directory=OPTIONS.web)
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        cls.origin = f"http://127.0.0.1:{cls.server.server_address[1]}"
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        # The browser paints as the program does: on the processor (see the shell's DesktopShell).
        env = dict(os.environ, WEBKIT_SKIA_ENABLE_CPU_RENDERING="1")
        cls.driver = WebKitDriver(env, log_path=OPTIONS.run.driver_log, work_folder=OPTIONS.run.work_folder)
        cls.session = cls.driver.new_session(OPTIONS.browser, ["--automation"])

    @classmethod
    def tearDownClass(cls):
        try:
            end_program(cls.session, cls.driver)
        finally:
            cls.server.shutdown()
            cls.server.server_close()

    # -- helpers --------------------------------------------------------------------------------

    def open(self, page):
        self.session._call("POST", "/url", {"url": f"{self.origin}/{page}"})
        self.session.wait_for("return document.readyState === 'complete' && !!document.querySelector('#app').firstElementChild;")
        # Each test starts without the notices an earlier test cached.
        self.run_js("localStorage.clear();")
        if page == "harness.html":
            # The offline status asked after every drawing of the workspace: not ready, unless a
            # test answers it itself.
            self.run_js("window.__fakeBridge.answer('offline_status', true, false);")

    def open_workspace(self, home, email="ana@x.pe"):
        """The harness signed in with `home` loaded; the first sync and poll stay pending."""
        self.open("harness.html")
        self.settle("restore_session", True, {"email": email, "offline": False})
        self.settle("load_home", True, home)
        return self.wait_for_screen("workspace")

    def finish_first_sync(self, home):
        self.settle("load_notices", True, {"ok": True, "notices": []})
        self.settle("sync_workspace", True, home)
        self.settle("sync_local_plays", True, None)
        self.settle("load_balance", True, {"balance_cents": 0})

    def dialog(self):
        """The shown dialog: its title, its error lines' texts, and its buttons' texts."""
        return self.run_js(
            "const popup = document.querySelector('#popup');"
            "if (!popup || popup.hidden) return null;"
            "const title = document.getElementById('modal-title');"
            "return { title: title && title.textContent.trim(),"
            "  errors: Array.from(popup.querySelectorAll('.form-error')).map((e) => e.textContent),"
            "  buttons: Array.from(popup.querySelectorAll('button')).map((b) => b.textContent.trim()).filter((t) => t) };")

    def card_ids(self):
        return self.run_js("return Array.from(document.querySelectorAll('.tracks article.track'))"
                           ".map((card) => card.getAttribute('data-track-id'));")

    def popup_click(self, text):
        self.assertTrue(self.run_js(
            "const b = Array.from(document.querySelectorAll('#popup button')).find((b) => b.textContent.trim() === arguments[0]);"
            "if (!b) return false; b.click(); return true;", text), f"no dialog button {text}")

    def screen(self):
        return self.session.execute(SCREEN)

    def wait_for_screen(self, name):
        return self.session.wait_for(SCREEN.replace("return {", "return screen === arguments[0] && {"), name)

    def run_js(self, script, *args):
        return self.session.execute(script, *args)

    def click(self, selector):
        self.assertTrue(self.run_js(
            "const e = document.querySelector(arguments[0]); if (!e) return false; e.focus(); e.click(); return true;",
            selector), f"nothing to click at {selector}")

    def fill(self, values):
        self.run_js(
            "const form = document.querySelector('#login-form');"
            "for (const [name, value] of Object.entries(arguments[0])) {"
            "  const input = form.elements.namedItem(name);"
            "  if (typeof value === 'boolean') input.checked = value; else input.value = value; }", values)

    def settle(self, command, ok=True, value=None, timeout=10):
        """Answers the oldest pending call of `command` (waiting for it); returns its arguments."""
        deadline = time.monotonic() + timeout
        while True:
            args = self.run_js("const a = window.__fakeBridge.settle(arguments[0], arguments[1], arguments[2]);"
                               "return a === undefined ? '__none__' : a;", command, ok, value)
            if args != "__none__":
                return args
            if time.monotonic() > deadline:
                raise WebDriverError(f"no call of {command}; calls: {self.run_js('return window.__fakeBridge.names();')}")
            time.sleep(0.05)

    def pending(self):
        return self.run_js("return window.__fakeBridge.pending();")

    def press(self, key, shift=False):
        self.run_js("document.dispatchEvent(new KeyboardEvent('keydown',"
                    " { key: arguments[0], shiftKey: arguments[1], bubbles: true, cancelable: true }));", key, shift)

    # -- checks ---------------------------------------------------------------------------------

    def test_outside_the_shell_every_mode_says_where_to_open_the_screen(self):
        self.open("index.html")
        first = self.screen()
        self.assertEqual((first["screen"], first["heading"], first["error"]), ("access", "Ingresa a Tambolin", ""))
        values = {
            "login": {"email": "ana@x.pe", "password": "secreto1"},
            "register": {"name": "Ana Pérez", "email": "ana@x.pe", "phone": "999 999 999",
                         "password": "secreto1", "terms": True},
            "reset": {"email": "ana@x.pe"},
        }
        for mode in ("login", "register", "reset"):
            with self.subTest(mode=mode):
                if mode != "login":
                    self.click(f'[data-mode="{mode}"]')
                self.fill(values[mode])
                self.click('#login-form button[type="submit"]')
                self.assertEqual(self.screen()["error"], NO_BRIDGE)
                if mode != "login":
                    self.click('[data-mode="login"]')

    def test_restore_session_null_or_failure_draws_the_access_screen(self):
        self.open("harness.html")
        splash = self.screen()
        self.assertEqual((splash["screen"], splash["heading"]), ("splash", "Recuperando sesión…"))
        self.assertEqual(self.pending(), ["restore_session"])
        self.settle("restore_session", True, None)
        access = self.wait_for_screen("access")
        self.assertEqual((access["heading"], access["error"]), ("Ingresa a Tambolin", ""))

        self.open("harness.html")
        self.settle("restore_session", False, "<b>Sesión</b> dañada & 'rota'")
        failed = self.wait_for_screen("access")
        self.assertEqual(failed["error"], "<b>Sesión</b> dañada & 'rota'")
        self.assertFalse(self.run_js("return !!document.querySelector('[role=alert] b');"))

    def test_a_profile_that_was_not_sent_is_sent_again_by_the_retry(self):
        self.open("harness.html")
        self.settle("restore_session", True, None)
        self.wait_for_screen("access")
        self.click('[data-mode="register"]')
        # A name of blanks and one letter is refused before any command.
        self.fill({"name": "  A ", "email": "Ana@X.pe", "phone": "999 999 999", "password": "secreto1",
                   "terms": True})
        self.click('#login-form button[type="submit"]')
        self.assertEqual(self.screen()["error"], "Completa tu nombre, celular y acepta los términos.")
        self.assertEqual(self.pending(), [])

        self.fill({"name": "  Ana  ", "password": "secreto1", "terms": True})
        self.click('#login-form button[type="submit"]')
        self.assertEqual(self.screen()["heading"], "Iniciando…")
        self.assertEqual(self.settle("sign_up", True, {"email": "ana@x.pe", "offline": False}),
                         {"email": "Ana@X.pe", "password": "secreto1"})
        profile = {"displayName": "Ana", "phoneNumber": "+51999999999", "acceptedTerms": True}
        self.assertEqual(self.settle("complete_registration", False, "Perfil rechazado."), profile)
        fallback = self.wait_for_screen("fallback")
        self.assertEqual((fallback["heading"], fallback["lead"], fallback["error"]),
                         ("Sesión iniciada", "Ingresaste con ana@x.pe.", "Perfil rechazado."))

        self.click("#retry")
        self.assertEqual(self.run_js("const b = document.querySelector('#retry'); return [b.disabled, b.textContent];"),
                         [True, "Conectando…"])
        self.assertEqual(self.settle("complete_registration", True, None), profile)
        self.settle("load_home", False, "Command load_home not found")
        self.session.wait_for("return !document.querySelector('#retry').disabled;")
        self.assertEqual(self.screen()["error"], "Command load_home not found")

        # Sent once successfully: the next retry goes straight to the library.
        self.click("#retry")
        self.assertEqual(self.pending(), ["load_home"])
        self.settle("load_home", False, "Inicia sesión nuevamente.")
        self.session.wait_for("return !document.querySelector('#retry').disabled;")

        self.click("#signout-fallback")
        self.settle("sign_out", True, None)
        after = self.wait_for_screen("access")
        self.assertEqual((after["heading"], after["error"]), ("Crea tu cuenta", ""))

    def test_outside_texts_appear_as_text_in_cards_notices_and_error_lines(self):
        hostile = track("TB-X", HOSTILE_IMG, artist=HOSTILE_CLOSE, genre=HOSTILE_IMG, lyrics=f"{HOSTILE_CLOSE}\nsegunda",
                        cover_url='x" onerror="window.__injected = true')
        home = library([playlist("PL-1", HOSTILE_CLOSE, [hostile])], display_name=HOSTILE_IMG)
        self.open_workspace(home)
        self.run_js("window.__injected = false;")
        # The cover address stays one attribute; it loads nothing, so the placeholder replaces it.
        self.session.wait_for("return !document.querySelector('.tracks .cover img')"
                              " && !!document.querySelector('.tracks .cover .ti-music');")
        card = self.run_js(
            "const c = document.querySelector('.tracks article.track');"
            "return [c.querySelector('.track-info strong').textContent, c.querySelector('.artist').textContent,"
            "  c.querySelector('.track-info small').textContent, c.querySelector('[data-remove]').getAttribute('aria-label'),"
            "  document.querySelector('#playlist-select').selectedOptions[0].textContent,"
            "  window.__injected, document.querySelectorAll('[onerror]').length];")
        self.assertEqual(card, [HOSTILE_IMG, HOSTILE_CLOSE, HOSTILE_IMG, f"Eliminar {HOSTILE_IMG} de la playlist",
                                HOSTILE_CLOSE, False, 0])

        self.click(".tracks [data-lyrics]")
        self.assertEqual(self.run_js("return document.querySelector('#popup .lyrics-text').textContent;"),
                         f"{HOSTILE_CLOSE}\nsegunda")
        self.press("Escape")

        self.settle("load_notices", True, {"ok": True, "notices": [
            {"id": "h1", "title": HOSTILE_IMG, "body": HOSTILE_CLOSE, "created_at": "2026-01-01T10:00:00Z",
             "data": {"type": "new_track", "item_id": HOSTILE_CLOSE}}]})
        self.session.wait_for("return !!document.querySelector('.notice-toast');")
        self.assertEqual(self.run_js("const t = document.querySelector('.notice-toast');"
                                     "return [t.querySelector('strong').textContent, t.querySelector('p').textContent];"),
                         [HOSTILE_IMG, HOSTILE_CLOSE])
        self.click("#notices")
        self.assertEqual(self.run_js(
            "const n = document.querySelector('.notice-item');"
            "return [n.querySelector('strong').textContent, n.querySelector('p').textContent,"
            "  n.querySelector('[data-notice-track]').getAttribute('data-notice-track')];"),
            [HOSTILE_IMG, HOSTILE_CLOSE, HOSTILE_CLOSE])
        self.press("Escape")

        # A service message in a dialog's error line, and in a message dialog.
        self.click("#menu")
        self.click("#rename-playlist")
        self.click("#confirm-manage")
        self.settle("manage_playlist", False, HOSTILE_IMG)
        self.session.wait_for("return !document.querySelector('#confirm-manage').disabled;")
        self.assertEqual(self.dialog()["errors"], [HOSTILE_IMG])
        self.click("#menu")
        self.click("#create-playlist")
        self.run_js("document.querySelector('#create-form').elements.name.value = arguments[0];", HOSTILE_CLOSE)
        self.click('#create-form button[type="submit"]')
        self.assertEqual(self.dialog()["title"], "Agrega tus primeras pistas")
        self.click("#add-selected")
        self.settle("create_playlist", False, HOSTILE_CLOSE)
        self.session.wait_for("return !document.querySelector('#add-selected').disabled;")
        self.assertEqual(self.run_js("return document.querySelector('.picker-submit-error').textContent;"), HOSTILE_CLOSE)

        self.click("#profile")
        self.assertEqual(self.dialog()["title"], HOSTILE_IMG)
        # No outside text became an element or ran.
        self.assertEqual(self.run_js(
            "return [window.__injected, document.querySelectorAll('img[src=\"x\"], b.injected, [onerror]').length];"),
            [False, 0])

    def test_the_wizard_creates_a_playlist_with_the_ticked_tracks(self):
        self.open_workspace(library([CLASSICS]))
        # No custom playlist: the first-time wizard opens at once.
        self.assertEqual(self.dialog()["title"], "Crea tu primera playlist")
        self.assertEqual(self.run_js("return document.activeElement.name;"), "name")
        self.run_js("document.querySelector('#create-form').elements.name.value = '  a  ';")
        self.click('#create-form button[type="submit"]')
        self.assertEqual(self.dialog()["errors"], ["Ingresa un nombre de al menos 2 caracteres."])

        self.run_js("document.querySelector('#create-form').elements.name.value = '  Noche de gala ';")
        self.click('#create-form button[type="submit"]')
        step2 = self.dialog()
        self.assertEqual(step2["title"], "Agrega tus primeras pistas")
        self.assertIn("Crear playlist", step2["buttons"])
        self.assertEqual(self.run_js("return Array.from(document.querySelectorAll('.picker-track')).map((r) => r.dataset.id);"),
                         ["TB-1", "TB-2", "TB-3", "TB-4"])
        # "Volver" keeps the name; the imported library lists its tracks, "Otra PC" for the one elsewhere.
        self.click("#back-to-name")
        self.assertEqual(self.run_js("return document.querySelector('#create-form').elements.name.value;"), "Noche de gala")
        self.click('#create-form button[type="submit"]')
        self.click('[data-library="local"]')
        self.assertEqual(self.run_js("return Array.from(document.querySelectorAll('.picker-track')).map((r) =>"
                                     " [r.querySelector('input[type=checkbox]') ? 'box' : r.querySelector('.other-pc') ? 'otra' : '-']);"),
                         [["box"], ["otra"]])
        self.click('[data-library="tambolin"]')

        # Ticks by the box and by the description; search hides rows.
        self.click('.picker-track[data-id="TB-3"] input[type=checkbox]')
        self.click('.picker-track[data-id="TB-1"] .picker-meta')
        self.assertEqual(self.run_js("return document.querySelector('#selected-count').textContent;"), "2 pistas seleccionadas")
        self.run_js("const s = document.querySelector('#track-picker-search'); s.value = 'TRES';"
                    "s.dispatchEvent(new Event('input'));")
        self.assertEqual(self.run_js("return Array.from(document.querySelectorAll('.picker-track')).filter((r) => !r.hidden)"
                                     ".map((r) => r.dataset.id);"), ["TB-3"])
        self.click("#add-selected")
        self.assertEqual(self.settle("create_playlist", True, {
            "ok": True, "playlist_id": "PL-W-1", "home": library([playlist("PL-W-1", "Noche de gala", [T1, T3]), CLASSICS])}),
            {"name": "Noche de gala", "itemIds": ["TB-1", "TB-3"]})
        self.session.wait_for("return document.querySelector('#popup').hidden;")
        self.assertEqual(self.run_js("return document.querySelector('#playlist-select').value;"), "PL-W-1")
        self.assertEqual(self.card_ids(), ["TB-1", "TB-3"])

    def test_adding_removing_renaming_and_deleting_send_their_commands(self):
        self.open_workspace(FULL)
        self.finish_first_sync(FULL)
        self.session.wait_for("return document.querySelector('.balance strong').textContent === 'S/0.00';")

        # The catalogue picker leaves out what the playlist holds; "Agregar pistas" needs a tick.
        self.click("#tambolin-library")
        self.assertEqual(self.dialog()["title"], "Pistas Tambolin · Show")
        self.assertEqual(self.run_js("return Array.from(document.querySelectorAll('.picker-track')).map((r) => r.dataset.id);"),
                         ["TB-4"])
        self.assertTrue(self.run_js("return document.querySelector('#add-selected').disabled;"))
        self.click('.picker-track[data-id="TB-4"] input[type=checkbox]')
        self.assertEqual(self.run_js("return [document.querySelector('#selected-count').textContent,"
                                     " document.querySelector('#add-selected').disabled];"), ["1 pista seleccionada", False])
        # A refusal replaces the picker with its text.
        self.click("#add-selected")
        self.settle("update_playlist", False, "Límite de 100 pistas.")
        self.session.wait_for("return document.getElementById('modal-title')?.textContent === 'No pudimos guardar las pistas';")
        self.assertEqual(self.run_js("return document.querySelector('#popup p').textContent;"), "Límite de 100 pistas.")
        self.press("Escape")
        self.click("#tambolin-library")
        self.click('.picker-track[data-id="TB-4"] input[type=checkbox]')
        self.click("#add-selected")
        # The dialog stays until the answer; a second press sends nothing more.
        self.click("#add-selected")
        self.assertEqual((self.dialog()["title"], self.pending().count("update_playlist")), ("Pistas Tambolin · Show", 1))
        added = library([playlist("PL-1", "Show", [T1, T2, T3, T4]), CLASSICS])
        self.assertEqual(self.settle("update_playlist", True, {"ok": True, "home": added}),
                         {"playlistId": "PL-1", "action": "add", "itemIds": ["TB-4"]})
        self.session.wait_for("return document.querySelectorAll('.tracks article.track').length === 4;")
        # The edit starts a sync.
        self.settle("sync_workspace", True, added)
        self.settle("sync_local_plays", True, None)
        self.settle("load_balance", True, {"balance_cents": 0})

        # The imported picker lists a track already in the playlist with "En esta playlist".
        with_import = library([playlist("PL-1", "Show", [T1, IMPORTED]), CLASSICS])
        self.click("#menu")
        self.click("#rename-playlist")
        self.assertEqual(self.run_js("return document.querySelector('#playlist-new-name').value;"), "Show")
        self.run_js("document.querySelector('#playlist-new-name').value = 'Show grande';")
        self.click("#confirm-manage")
        self.assertEqual(self.settle("manage_playlist", True, {"ok": True, "home": with_import}),
                         {"playlistId": "PL-1", "action": "rename", "name": "Show grande"})
        self.session.wait_for("return document.querySelectorAll('.tracks article.track').length === 2;")
        self.click("#imported-library")
        self.assertEqual(self.run_js("return document.querySelector('.picker-track .in-playlist').textContent;"),
                         "En esta playlist")
        self.press("Escape")

        # Removal: a refusal stays in the dialog and the button can be pressed again.
        self.click(f'.tracks [data-remove="{IMPORTED["id"]}"]')
        self.assertEqual(self.dialog()["title"], "Quitar de la playlist")
        self.click("#confirm-remove")
        self.assertEqual(self.settle("update_playlist", False, "Playlist inválida."),
                         {"playlistId": "PL-1", "action": "remove", "itemIds": [IMPORTED["id"]]})
        self.session.wait_for("return !document.querySelector('#confirm-remove').disabled;")
        self.assertEqual(self.dialog()["errors"], ["Playlist inválida."])
        self.click("#confirm-remove")
        self.settle("update_playlist", True, {"ok": True, "home": library([playlist("PL-1", "Show", [T1]), CLASSICS])})
        self.session.wait_for("return document.querySelectorAll('.tracks article.track').length === 1;")

        # Deleting the selected playlist selects the first remaining one.
        self.click("#menu")
        self.click("#delete-playlist")
        self.assertEqual(self.dialog()["title"], "Eliminar playlist")
        self.click("#confirm-manage")
        self.assertEqual(self.settle("manage_playlist", True, {"ok": True, "home": library([CLASSICS])}),
                         {"playlistId": "PL-1", "action": "delete", "name": None})
        self.session.wait_for("return document.querySelector('#playlist-select').value === 'PL-T';")
        # A playlist of the service is not editable: no rename or delete, handles and removal disabled.
        self.click("#menu")
        self.assertEqual(self.dialog()["buttons"], ["Nueva playlist", "Sincronizar ahora", "Cerrar"])
        self.press("Escape")
        self.assertEqual(self.run_js("return [document.querySelector('.drag-handle').disabled,"
                                     " document.querySelector('[data-remove]').disabled];"), [True, True])

    # What the picker's list holds at a scroll position: [id, position in the list, list size,
    # ticked] of every row drawn, in document order, and the ids of the rows at least partly in view.
    PICKER_ROWS = (
        "const list = document.querySelector('#track-picker-options'); const view = list.getBoundingClientRect();"
        "const rows = Array.from(list.querySelectorAll('.picker-track'));"
        "return { drawn: rows.map((r) => [r.dataset.id, Number(r.getAttribute('aria-posinset')),"
        "  Number(r.getAttribute('aria-setsize')), !!r.querySelector('input:checked')]),"
        "  inView: rows.filter((r) => { const b = r.getBoundingClientRect();"
        "    return b.bottom > view.top && b.top < view.bottom; }).map((r) => r.dataset.id) };")

    def picker_scrolled(self, top):
        """Scrolls the picker's list to `top` (px) and answers its rows once a frame has drawn them."""
        return self.session.execute_async(
            "const [top, done] = arguments; document.querySelector('#track-picker-options').scrollTop = top;"
            "requestAnimationFrame(() => requestAnimationFrame(() => done((() => {" + self.PICKER_ROWS + "})())));",
            top)

    def picker_ids(self):
        """Every row of the picker's list as the user reaches it by scrolling from top to bottom."""
        self.session.set_script_timeout(120000)
        return self.session.execute_async(
            "const done = arguments[0]; const list = document.querySelector('#track-picker-options');"
            "const seen = new Map(); list.scrollTop = 0;"
            "const step = () => {"
            "  list.querySelectorAll('.picker-track').forEach((r) => seen.set(Number(r.getAttribute('aria-posinset')), r.dataset.id));"
            "  if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) {"
            "    done(Array.from(seen.keys()).sort((a, b) => a - b).map((at) => seen.get(at))); return; }"
            # The next view starts at the last row drawn, so no row is skipped.
            "  const rows = Array.from(list.querySelectorAll('.picker-track'));"
            "  const last = rows[rows.length - 1].getBoundingClientRect().top - list.getBoundingClientRect().top;"
            "  list.scrollTop += Math.max(1, Math.floor(last)); requestAnimationFrame(step); };"
            "requestAnimationFrame(step);", timeout=120)

    def test_a_big_library_in_the_picker_draws_the_rows_in_view_and_keeps_every_row_searched_and_ticked(self):
        catalogue = [track(f"TB-{n}", f"Pista {n}") for n in range(1, 1001)]
        home = library([SHOW, CLASSICS], library_tracks=catalogue)
        self.open_workspace(home)
        self.finish_first_sync(home)
        self.click("#tambolin-library")
        offered = [f"TB-{n}" for n in range(4, 1001)]
        # A list of checkboxes to assistive technology, whose rows tell their place in it.
        self.assertEqual(self.run_js(
            "const list = document.querySelector('#track-picker-options [role=list]');"
            "return [list.getAttribute('aria-label'), list.querySelector('.picker-track').getAttribute('role'),"
            " list.querySelector('.picker-track input[type=checkbox]').closest('label').getAttribute('aria-label')];"),
            ["Pistas", "listitem", "Seleccionar Pista 4"])
        top = self.picker_scrolled(0)
        self.assertLess(len(top["drawn"]), 60)
        self.assertEqual(top["drawn"][0], ["TB-4", 1, 997, False])
        self.assertEqual([row[0] for row in top["drawn"]], offered[:len(top["drawn"])])
        # The footer stays in view while the list scrolls; the list's room is the whole list's.
        bottom = self.picker_scrolled(10 ** 7)
        self.assertEqual(bottom["drawn"][-1], ["TB-1000", 997, 997, False])
        self.assertIn("TB-1000", bottom["inView"])
        self.assertTrue(self.run_js(
            "const inside = (e) => { const r = e.getBoundingClientRect();"
            "  return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight; };"
            "return inside(document.querySelector('#add-selected')) && inside(document.querySelector('#selected-count'));"))
        self.assertEqual(self.picker_ids(), offered)

        # A search shows the matching rows, in order, wherever they are in the list.
        self.run_js("const s = document.querySelector('#track-picker-search'); s.value = 'PISTA 99';"
                    "s.dispatchEvent(new Event('input'));")
        matching = [f"TB-{n}" for n in range(4, 1001) if f"Pista {n}".startswith("Pista 99")]
        self.assertEqual(self.picker_scrolled(0)["drawn"][0], [matching[0], 1, len(matching), False])
        self.assertEqual(self.picker_ids(), matching)

        # Ticked last row first, under a search: the command lists them in the rows' order, and a
        # row scrolled away and back keeps its tick.
        self.picker_scrolled(10 ** 7)
        self.click('.picker-track[data-id="TB-999"] .picker-meta')
        self.run_js("const s = document.querySelector('#track-picker-search'); s.value = '';"
                    "s.dispatchEvent(new Event('input'));")
        self.picker_scrolled(0)
        self.click('.picker-track[data-id="TB-5"] input[type=checkbox]')
        self.click('.picker-track[data-id="TB-7"] input[type=checkbox]')
        self.click('.picker-track[data-id="TB-7"] input[type=checkbox]')
        self.assertEqual(self.run_js("return document.querySelector('#selected-count').textContent;"), "2 pistas seleccionadas")
        ticked = [row[0] for row in self.picker_scrolled(10 ** 7)["drawn"] if row[3]]
        self.assertEqual(ticked, ["TB-999"])
        # Tab from the search box reaches the first row in view, whatever was scrolled.
        self.picker_scrolled(0)
        self.run_js("document.querySelector('#track-picker-search').focus();")
        self.keys("\uE004")
        self.assertEqual(self.run_js("return document.activeElement.closest('.picker-track')?.dataset.id;"), "TB-4")
        self.click("#add-selected")
        added = library([playlist("PL-1", "Show", [T1, T2, T3, catalogue[4], catalogue[998]]), CLASSICS],
                        library_tracks=catalogue)
        self.assertEqual(self.settle("update_playlist", True, {"ok": True, "home": added}),
                         {"playlistId": "PL-1", "action": "add", "itemIds": ["TB-5", "TB-999"]})
        self.session.wait_for("return document.querySelectorAll('.tracks article.track').length === 5;")
        self.session.wait_for("return document.querySelector('#popup').hidden"
                              " && document.querySelector('#popup').childElementCount === 0;")
        self.assertEqual(self.card_ids(), ["TB-1", "TB-2", "TB-3", "TB-5", "TB-999"])

    def test_a_closed_big_picker_is_no_longer_shown_nor_takes_the_focus(self):
        catalogue = [track(f"TB-{n}", f"Pista {n}") for n in range(1, 1001)]
        home = library([SHOW, CLASSICS], library_tracks=catalogue)
        self.open_workspace(home)
        self.finish_first_sync(home)
        self.click("#tambolin-library")
        self.session.wait_for("return document.querySelectorAll('#popup .picker-track').length > 0;")
        self.keys("\uE00C")  # Escape
        closed = ("const popup = document.querySelector('#popup');"
                  "const boxes = Array.from(popup.querySelectorAll('input, button'));"
                  "return [popup.hidden, popup.getClientRects().length,"
                  " boxes.filter((b) => b.getClientRects().length > 0).length];")
        self.assertEqual(self.run_js(closed), [True, 0, 0])
        self.session.execute_async("setTimeout(arguments[0], 300);")
        self.assertEqual(self.run_js(closed), [True, 0, 0])
        self.assertEqual(self.run_js("return document.activeElement.id;"), "tambolin-library")

    def test_a_demo_plays_from_its_row_keeps_its_state_while_the_list_scrolls_and_stops_with_the_dialog(self):
        imported = [track("LOCAL-W-" + f"{i:064x}", f"Demo {i}", source="windows_local", original_filename=f"{i}.mp3",
                          local_available=True, audio_url="") for i in range(40)]
        home = library([SHOW, CLASSICS], imported_tracks=imported)
        self.open_workspace(home)
        self.finish_first_sync(home)
        self.click("#imported-library")
        first = imported[0]["id"]
        self.click(f'[data-demo="{first}"]')
        self.assertEqual(self.settle("audio_stream_url", True, self.audio_url("long", first)), {"itemId": first})
        demo = f'document.querySelector(\'[data-demo="{first}"]\')?.getAttribute("aria-label")'
        self.session.wait_for(f"return {demo} === 'Pausar demo';")
        # Its row keeps the focus, so it stays drawn wherever the list scrolls; left, it is drawn
        # again with the demo playing when the list comes back.
        self.picker_scrolled(10 ** 7)
        self.assertEqual(self.run_js(f"return [{demo}, document.activeElement.getAttribute('data-demo')];"),
                         ["Pausar demo", first])
        self.run_js("document.activeElement.blur();")
        self.picker_scrolled(0)
        self.picker_scrolled(10 ** 7)
        self.assertIsNone(self.run_js(f"return {demo};"))
        self.picker_scrolled(0)
        self.assertEqual(self.run_js(f"return {demo};"), "Pausar demo")
        self.keys("\uE00C")
        self.assertEqual(self.run_js("const m = window.__fakeBridge.media;"
                                     "return [m.length, m[0].paused, m[0].hasAttribute('src')];"), [1, True, False])

    def keys(self, *values):
        """Presses the keys together through the keyboard device (real key events), and lets go
        of them in the reverse order."""
        actions = [{"type": "keyDown", "value": v} for v in values] + [{"type": "keyUp", "value": v} for v in reversed(values)]
        self.session.perform_actions([{"type": "key", "id": "keyboard", "actions": actions}])

    def test_tab_and_shift_tab_keep_the_focus_in_every_dialog(self):
        self.open_workspace(FULL)
        self.finish_first_sync(FULL)
        focused = ("const e = document.activeElement;"
                   "return [!!e.closest('#popup'), e.getAttribute('aria-label') || e.id || e.textContent.trim()];")
        for opener, last in (("#profile", "Cerrar"), ("#menu", "Cerrar"), ("#tambolin-library", "Agregar pistas")):
            with self.subTest(dialog=opener):
                self.click(opener)
                if opener == "#tambolin-library":
                    # "Agregar pistas" takes the focus once a box is ticked.
                    self.click('.picker-track[data-id="TB-4"] input[type=checkbox]')
                self.run_js("document.querySelector('#popup .modal-close').focus();")
                self.keys("\uE008", "\uE004")  # Shift+Tab on the first control: the last one
                self.assertEqual(self.run_js(focused), [True, "add-selected" if last == "Agregar pistas" else last])
                self.keys("\uE004")  # Tab on the last: the first
                self.assertEqual(self.run_js(focused), [True, "Cerrar ventana"])
                self.keys("\uE008", "\uE004")
                self.keys("\uE008", "\uE004")
                self.assertTrue(self.run_js(focused)[0])
                self.keys("\uE00C")

    def test_alt_and_the_arrows_keep_the_handle_focused_in_both_directions(self):
        self.open_workspace(FULL)
        self.finish_first_sync(FULL)
        orders = {"up": [], "down": []}
        by_id = {"TB-1": T1, "TB-2": T2, "TB-3": T3}

        def move(direction, expected):
            self.keys("\uE00A", "\uE013" if direction == "up" else "\uE015")
            args = self.settle("update_playlist", True, {"ok": True, "home": library([playlist(
                "PL-1", "Show", [by_id[i] for i in expected])])})
            self.assertEqual(args["itemIds"], expected)
            self.session.wait_for("return Array.from(document.querySelectorAll('.tracks article.track'))"
                                  ".map((c) => c.dataset.trackId).join() === arguments[0];", ",".join(expected))
            self.settle("sync_workspace", True, library([playlist("PL-1", "Show", [by_id[i] for i in expected])]))
            self.settle("sync_local_plays", True, None)
            self.settle("load_balance", True, {"balance_cents": 0})
            orders[direction].append(self.run_js("return document.activeElement.getAttribute('data-drag');"))

        self.run_js("document.querySelector('[data-drag=\"TB-3\"]').focus();")
        move("up", ["TB-1", "TB-3", "TB-2"])
        move("up", ["TB-3", "TB-1", "TB-2"])
        move("down", ["TB-1", "TB-3", "TB-2"])
        move("down", ["TB-1", "TB-2", "TB-3"])
        self.assertEqual(orders, {"up": ["TB-3", "TB-3"], "down": ["TB-3", "TB-3"]})

    def test_the_download_button_is_drawn_whole_from_the_offline_status(self):
        self.open("harness.html")
        self.run_js("window.__fakeBridge.forget('offline_status');")
        self.settle("restore_session", True, {"email": "ana@x.pe", "offline": False})
        self.settle("load_home", True, FULL)
        self.wait_for_screen("workspace")
        self.settle("offline_status", True, True)
        self.session.wait_for("return document.querySelector('#download-playlist').classList.contains('ready');")
        self.finish_first_sync(FULL)
        look = ("const b = document.querySelector('#download-playlist');"
                "return [b.classList.contains('ready'), b.querySelector('.icon').classList.contains('ti-check'),"
                " b.title, b.getAttribute('aria-label')];")
        ready = [True, True, "Playlist disponible offline. Clic para administrar.", "Playlist descargada"]
        self.assertEqual(self.run_js(look), ready)
        # A rename draws the toolbar again while the status is asked again: the button drawn from
        # the held state is whole, not ready in look and not ready in words.
        self.click("#menu")
        self.click("#rename-playlist")
        self.run_js("document.querySelector('#playlist-new-name').value = 'Show grande';")
        self.click("#confirm-manage")
        renamed = library([playlist("PL-1", "Show grande", [T1, T2, T3]), CLASSICS])
        self.settle("manage_playlist", True, {"ok": True, "home": renamed})
        self.session.wait_for("return document.querySelector('#playlist-select').selectedOptions[0].textContent === 'Show grande';")
        self.assertIn("offline_status", self.pending())
        self.assertEqual(self.run_js(look), ready)

    def test_reordering_by_keys_and_by_dragging_sends_the_whole_new_order(self):
        self.open_workspace(FULL)
        self.finish_first_sync(FULL)
        alt = ("const h = document.querySelector(`[data-drag=\"${arguments[0]}\"]`);"
               "h.dispatchEvent(new KeyboardEvent('keydown', { key: arguments[1], altKey: true, bubbles: true, cancelable: true }));")
        # At the ends nothing moves.
        self.run_js(alt, "TB-1", "ArrowUp")
        self.run_js(alt, "TB-3", "ArrowDown")
        self.assertEqual(self.pending(), [])
        self.run_js(alt, "TB-1", "ArrowDown")
        self.assertEqual(self.settle("update_playlist", True, {"ok": True, "home": library([playlist("PL-1", "Show", [T2, T1, T3])])}),
                         {"playlistId": "PL-1", "action": "reorder", "itemIds": ["TB-2", "TB-1", "TB-3"]})
        self.session.wait_for("return document.querySelector('.tracks article.track').dataset.trackId === 'TB-2';")
        self.settle("sync_workspace", True, library([playlist("PL-1", "Show", [T2, T1, T3])]))
        self.settle("sync_local_plays", True, None)
        self.settle("load_balance", True, {"balance_cents": 0})

        drag = ("const [source, target, dy] = arguments;"
                "const h = document.querySelector(`[data-drag=\"${source}\"]`);"
                "const from = h.getBoundingClientRect();"
                "const card = document.querySelector(`article[data-track-id=\"${target}\"]`).getBoundingClientRect();"
                "const x = from.left + from.width / 2, y0 = from.top + from.height / 2;"
                "const y1 = dy === null ? card.top + card.height / 2 : y0 + dy;"
                "const at = (type, y) => h.dispatchEvent(new PointerEvent(type, { pointerId: 1, button: 0, clientX: x,"
                "  clientY: y, bubbles: true, cancelable: true, isPrimary: true }));"
                "at('pointerdown', y0); at('pointermove', (y0 + y1) / 2); at('pointermove', y1);"
                "const marked = Array.from(document.querySelectorAll('.drop-target')).map((c) => c.dataset.trackId);"
                "at('pointerup', y1); return marked;")
        # Less than 5 px, or onto itself: nothing.
        self.assertEqual(self.run_js(drag, "TB-2", "TB-2", 4), [])
        self.assertEqual(self.run_js(drag, "TB-2", "TB-2", None), [])
        self.assertEqual(self.pending(), [])
        # TB-3 dropped on TB-2 (first) takes its place.
        self.assertEqual(self.run_js(drag, "TB-3", "TB-2", None), ["TB-2"])
        self.assertEqual(self.settle("update_playlist", False, "Actualiza la playlist antes de ordenar."),
                         {"playlistId": "PL-1", "action": "reorder", "itemIds": ["TB-3", "TB-2", "TB-1"]})
        self.session.wait_for("return document.getElementById('modal-title')?.textContent === 'No pudimos ordenar';")
        self.assertEqual(self.run_js("return document.querySelector('#popup p').textContent;"),
                         "Actualiza la playlist antes de ordenar.")
        self.assertEqual(self.run_js("return document.querySelectorAll('.drop-target').length;"), 0)
        self.press("Escape")

        # The same with the pointer device itself: TB-2 (first) dropped on TB-3 (last).
        center = ("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                  "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];")
        x0, y0 = self.run_js(center, '[data-drag="TB-2"]')
        x1, y1 = self.run_js(center, 'article[data-track-id="TB-3"]')
        steps = [{"type": "pointerMove", "x": x0, "y": y0 + (y1 - y0) * i // 4, "origin": "viewport", "duration": 20}
                 for i in range(1, 5)]
        self.session.perform_actions([{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                       "actions": [{"type": "pointerMove", "x": x0, "y": y0, "origin": "viewport"},
                                                   {"type": "pointerDown", "button": 0}] + steps
                                                  + [{"type": "pointerUp", "button": 0}]}])
        self.assertEqual(self.settle("update_playlist", True, {"ok": True, "home": library([playlist("PL-1", "Show", [T1, T3, T2])])}),
                         {"playlistId": "PL-1", "action": "reorder", "itemIds": ["TB-1", "TB-3", "TB-2"]})
        self.session.wait_for("return document.querySelector('.tracks article.track:last-child').dataset.trackId === 'TB-2';")
        self.assertEqual(self.run_js("return document.querySelectorAll('.drop-target').length;"), 0)
        self.settle("sync_workspace", True, library([playlist("PL-1", "Show", [T1, T3, T2])]))
        self.settle("sync_local_plays", True, None)
        self.settle("load_balance", True, {"balance_cents": 0})

        # With a search text the handles are disabled and keys move nothing.
        self.run_js("const s = document.querySelector('#search'); s.value = ' '; s.dispatchEvent(new Event('input'));")
        self.assertTrue(self.run_js("return Array.from(document.querySelectorAll('.drag-handle')).every((h) => h.disabled);"))
        self.run_js(alt, "TB-2", "ArrowDown")
        self.assertEqual(self.pending(), [])


    def sign_in_again(self, email, home):
        """Signs out from the workspace and in as `email` in the same page (its storage kept)."""
        self.click("#profile")
        self.click("#signout")
        self.settle("sign_out", True, None)
        self.wait_for_screen("access")
        self.click('[data-mode="login"]') if self.run_js("return !!document.querySelector('[data-mode=\"login\"]');") else None
        self.fill({"email": email, "password": "secreto1"})
        self.click('#login-form button[type="submit"]')
        self.settle("sign_in", True, {"email": email, "offline": False})
        self.settle("load_home", True, home)
        self.wait_for_screen("workspace")

    def real_click(self, selector):
        """A click of the pointer device at the middle of the element (focus moves as a user's would)."""
        x, y = self.run_js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                           "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];", selector)
        self.session.perform_actions([{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                       "actions": [{"type": "pointerMove", "x": x, "y": y, "origin": "viewport"},
                                                   {"type": "pointerDown", "button": 0},
                                                   {"type": "pointerUp", "button": 0}]}])

    def fire_online(self):
        self.run_js("window.dispatchEvent(new Event('online'));")

    def test_a_view_without_playlists_offers_the_first_playlist_until_dismissed(self):
        empty = library([])
        self.open_workspace(empty)
        shown = self.run_js(
            "return [Array.from(document.querySelectorAll('#playlist-select option')).map((o) => [o.value, o.textContent]),"
            " document.querySelector('#download-playlist').disabled, document.querySelector('.tracks .empty h2').textContent,"
            " document.querySelector('#create-first-playlist').textContent];")
        self.assertEqual(shown, [[["", "Crea tu primera playlist"]], True, "Prepara tu repertorio", "Crear playlist"])
        self.assertEqual(self.dialog()["title"], "Crea tu primera playlist")
        # Escape does not dismiss the wizard: the next sign-in offers it again.
        self.press("Escape")
        self.sign_in_again("ana@x.pe", empty)
        self.assertEqual(self.dialog()["title"], "Crea tu primera playlist")
        self.popup_click("Ahora no")
        self.assertIsNone(self.dialog())
        self.sign_in_again("ana@x.pe", empty)
        self.assertIsNone(self.dialog())
        # The picker with no playlist at all browses the library and adds nothing.
        self.click("#tambolin-library")
        self.assertEqual(self.dialog()["title"], "Pistas Tambolin · Biblioteca")
        self.click('.picker-track[data-id="TB-1"] input[type=checkbox]')
        self.assertTrue(self.run_js("return document.querySelector('#add-selected').disabled;"))
        self.press("Escape")
        self.click("#create-first-playlist")
        self.assertEqual(self.dialog()["title"], "Crea tu primera playlist")

    def test_cards_search_and_playlist_choice(self):
        salsa = track("TB-S", "Lluvia", genre="salsa brava", lyrics="Primera línea\nSegunda línea")
        missing = dict(IMPORTED, local_available=False)
        self.open_workspace(library([playlist("PL-1", "Show", [T1, salsa, missing]), CLASSICS]))
        cards = self.run_js(
            "return Array.from(document.querySelectorAll('.tracks article.track')).map((c) => ["
            " c.querySelector('.track-info small').textContent, c.querySelector('[data-play]').disabled,"
            " c.querySelector('[data-lyrics]').disabled, c.querySelector('.cover span').textContent,"
            " c.style.getPropertyValue('--progress')]);")
        self.assertEqual(cards, [["Cumbia", False, True, "03:05", "0%"], ["salsa brava", False, False, "03:05", "0%"],
                                 ["Local · Archivo no disponible en esta PC", True, True, "03:05", "0%"]])
        self.click('.tracks [data-lyrics="TB-S"]')
        self.assertEqual(self.run_js("const p = document.querySelector('#popup .lyrics-text');"
                                     "return [p.textContent, p.getClientRects().length > 0 && p.getBoundingClientRect().height > 30];"),
                         ["Primera línea\nSegunda línea", True])
        self.press("Escape")

        self.run_js("const s = document.querySelector('#search'); s.focus(); s.value = '  SALSA '; s.dispatchEvent(new Event('input'));")
        self.assertEqual(self.card_ids(), ["TB-S"])
        self.assertEqual(self.run_js("return [document.activeElement.id, document.querySelector('.drag-handle').disabled];"),
                         ["search", True])
        # A real click on a card leaves the search box and still lands on the card's button.
        self.real_click('.tracks [data-lyrics="TB-S"]')
        self.session.wait_for("return document.querySelector('#popup .lyrics-text');")
        self.press("Escape")
        self.run_js("document.querySelector('#search').focus();")
        self.run_js("const s = document.querySelector('#search'); s.value = 'nada así'; s.dispatchEvent(new Event('input'));")
        self.assertEqual(self.run_js("return document.querySelector('.tracks .empty').textContent;"),
                         "No hay pistas con esta búsqueda.")
        # Choosing another playlist clears the search.
        self.run_js("const s = document.querySelector('#playlist-select'); s.value = 'PL-T'; s.dispatchEvent(new Event('change'));")
        self.assertEqual(self.run_js("return document.querySelector('#search').value;"), "")
        self.assertEqual(self.card_ids(), ["TB-4"])
        # The pads of the shown playlist: an assigned slot shows its sound, a slot whose sound is
        # not in the catalogue shows "Sin asignar".
        self.assertEqual(self.run_js(
            "return Array.from(document.querySelectorAll('.pad')).slice(0, 3).map((p) => [p.className,"
            " p.querySelector('.pad-play strong').textContent, p.querySelector('.pad-stop').hidden]);"),
            [["pad pink", "Entrada", True], ["pad", "Sin asignar", True], ["pad", "Sin asignar", True]])

    def test_background_sync_holds_a_changed_view_while_a_dialog_is_open_or_the_user_types(self):
        self.open_workspace(FULL)
        self.settle("load_notices", True, {"ok": True, "notices": []})
        two = library([playlist("PL-1", "Show", [T1, T2]), CLASSICS])
        self.click("#profile")
        self.assertEqual(self.settle("sync_workspace", True, two), {"retry": False})
        self.settle("sync_local_plays", True, None)
        self.settle("load_balance", True, {"balance_cents": 500})
        self.session.wait_for("return document.querySelector('.balance strong').textContent === 'S/5.00';")
        self.assertEqual(self.dialog()["title"], "Ana <i>Pérez</i>")
        self.assertEqual(self.card_ids(), ["TB-1", "TB-2", "TB-3"])
        self.press("Escape")

        # Typing in the search box: nothing redrawn; leaving the box shows the held view.
        one = library([playlist("PL-1", "Show", [T1]), CLASSICS])
        self.run_js("document.querySelector('#search').focus();")
        self.fire_online()
        self.settle("sync_workspace", True, one)
        self.settle("sync_local_plays", True, None)
        self.settle("load_balance", True, {"balance_cents": 500})
        self.settle("load_notices", True, {"ok": True, "notices": []})
        self.assertEqual(self.card_ids(), ["TB-1", "TB-2", "TB-3"])
        self.run_js("document.querySelector('#search').blur();")
        self.assertEqual(self.card_ids(), ["TB-1"])

        # A local edit while a sync runs: the sync's older answer gives way to a reload.
        self.fire_online()
        self.settle("load_notices", True, {"ok": True, "notices": []})
        self.click("#menu")
        self.click("#rename-playlist")
        self.run_js("document.querySelector('#playlist-new-name').value = 'Show nuevo';")
        self.click("#confirm-manage")
        renamed = library([playlist("PL-1", "Show nuevo", [T1]), CLASSICS])
        self.settle("manage_playlist", True, {"ok": True, "home": renamed})
        self.session.wait_for("return document.querySelector('#playlist-select').selectedOptions[0].textContent === 'Show nuevo';")
        self.settle("sync_workspace", True, one)
        self.settle("load_home", True, renamed)
        self.settle("sync_local_plays", True, None)
        self.settle("load_balance", True, {"balance_cents": 500})
        self.assertEqual(self.run_js("return document.querySelector('#playlist-select').selectedOptions[0].textContent;"),
                         "Show nuevo")

        # "Sincronizar ahora" asks with the retry flag.
        self.click("#menu")
        self.click("#refresh")
        self.assertIsNone(self.dialog())
        self.assertEqual(self.settle("sync_workspace", True, dict(renamed, offline_mode=True)), {"retry": True})
        retry_at = len(self.run_js("return window.__fakeBridge.names();")) - 1
        # Offline: no play upload and no balance; the next call is the next event's sync.
        self.fire_online()
        self.assertEqual(self.run_js("return window.__fakeBridge.names();")[retry_at:],
                         ["sync_workspace", "sync_workspace", "load_notices"])
        # Pressed while that sync runs, "Sincronizar ahora" does nothing.
        self.click("#menu")
        self.click("#refresh")
        self.assertEqual(self.pending(), ["sync_workspace", "load_notices"])
        self.settle("sync_workspace", True, renamed)
        self.settle("load_notices", True, {"ok": True, "notices": []})
        self.settle("sync_local_plays", True, None)
        self.settle("load_balance", True, {"balance_cents": 700})
        self.session.wait_for("return document.querySelector('.balance strong').textContent === 'S/7.00';")
        self.assertEqual(self.pending(), [])

    def test_notice_caches_are_kept_per_account_with_their_read_marks(self):
        self.open_workspace(FULL, email="ana@x.pe")
        self.settle("load_notices", True, {"ok": True, "notices": [
            notice("a1", "2026-01-01T10:00:00Z"), {**notice("gone", "2026-01-02T10:00:00Z"),
                                                   "data": {"type": "new_track", "item_id": "TB-GONE"}}]})
        self.session.wait_for("return document.querySelector('.notice-count').textContent === '2';")
        self.click("#notices")
        self.assertTrue(self.run_js("return document.querySelector('.notice-count').hidden;"))
        # "Escuchar demo" for a track neither held nor in a fresh view.
        self.click('[data-notice-track="TB-GONE"]')
        self.settle("load_home", True, FULL)
        self.session.wait_for("return document.querySelector('[data-notice-track=\"TB-GONE\"]').textContent"
                              " === 'Esta pista ya no está disponible';")
        self.press("Escape")

        self.sign_in_again("beto@x.pe", FULL)
        self.assertTrue(self.run_js("return document.querySelector('.notice-count').hidden;"))
        self.settle("load_notices", True, {"ok": True, "notices": [notice("b1", "2026-02-01T10:00:00Z")]})
        self.session.wait_for("return document.querySelector('.notice-toast strong')?.textContent === 'Aviso b1';")
        self.assertEqual(self.run_js("return document.querySelector('.notice-count').textContent;"), "1")

        self.sign_in_again("ana@x.pe", FULL)
        self.assertTrue(self.run_js("return document.querySelector('.notice-count').hidden;"))
        self.click("#notices")
        self.assertEqual(self.run_js("return Array.from(document.querySelectorAll('.notice-item strong')).map((s) => s.textContent);"),
                         ["Aviso gone", "Aviso a1"])

    def test_a_full_notice_cache_shows_99_plus_and_keeps_the_newest_100(self):
        self.open_workspace(FULL)
        many = [notice(f"n{i:03}", f"2026-03-01T10:{i // 60:02}:{i % 60:02}Z") for i in range(100)]
        self.settle("load_notices", True, {"ok": True, "notices": many})
        self.session.wait_for("return document.querySelector('.notice-count').textContent === '99+';")
        self.assertEqual(self.run_js("return document.querySelector('.notice-toast strong').textContent;"), "100 avisos nuevos")
        self.fire_online()
        self.settle("load_notices", True, {"ok": True, "notices": [notice("old", "2025-12-31T10:00:00Z")]})
        self.session.wait_for("return document.querySelector('.notice-toast strong').textContent === 'Aviso old';")
        stored = self.run_js("const list = JSON.parse(localStorage.getItem('tambolin-notices:ana@x.pe'));"
                             "return [list.length, list[0].id, list.some((n) => n.id === 'old'), list[0].read];")
        self.assertEqual(stored, [100, "n099", False, False])


    def test_workspace_balance_notices_dialogs_and_sign_out(self):
        self.open("harness.html")
        self.settle("restore_session", True, {"email": "ana@x.pe", "offline": False})
        self.settle("load_home", True, FULL)
        self.wait_for_screen("workspace")
        self.assertEqual(self.run_js("return document.querySelector('.balance strong').textContent;"), "S/—")

        # The poll brings three notices, one about the balance; the sync brings the same view.
        self.settle("load_notices", True, {"ok": True, "notices": [
            notice("n1", "2026-01-02T10:00:00Z"), notice("n2", "2026-01-03T10:00:00Z", "balance"),
            notice("n3", "2026-01-01T10:00:00Z")]})
        self.settle("load_balance", True, {"balance_cents": 1250})
        self.settle("sync_workspace", True, FULL)
        self.settle("sync_local_plays", True, None)
        self.settle("load_balance", True, {"balance_cents": 199})
        self.session.wait_for("return document.querySelector('.balance strong').textContent === 'S/1.99';")
        toast = self.run_js(
            "const t = document.querySelector('.notice-toast');"
            "return t && [t.getAttribute('role'), t.querySelector('strong').textContent, t.querySelector('p').textContent,"
            "  document.querySelector('.notice-count').textContent, t.parentElement === document.body];")
        self.assertEqual(toast, ["status", "3 avisos nuevos", "Detalle <b>n1</b>", "3", True])

        # The account dialog; a failed support link replaces it with a message; Escape closes
        # and gives the focus back to the button that opened the first dialog.
        self.click("#profile")
        self.assertEqual(self.run_js("return document.getElementById('modal-title').textContent;"), "Ana <i>Pérez</i>")
        self.click("#support-whatsapp")
        self.settle("open_support", False, "No pudimos abrir WhatsApp.")
        self.session.wait_for("return document.getElementById('modal-title').textContent === 'Soporte';")
        self.assertEqual(self.run_js("return document.querySelector('#popup p').textContent;"), "No pudimos abrir WhatsApp.")
        self.assertEqual(self.run_js("return document.querySelectorAll('#popup .modal-close').length;"), 1)
        self.press("Escape")
        self.assertEqual(self.run_js("return [document.querySelector('#popup').hidden, document.activeElement.id];"),
                         [True, "profile"])

        # The notices dialog lists newest first and marks them read.
        self.click("#notices")
        listed = self.run_js("return [document.getElementById('modal-title').textContent,"
                             " Array.from(document.querySelectorAll('.notice-item strong')).map((s) => s.textContent),"
                             " document.querySelector('.notice-count').hidden];")
        self.assertEqual(listed, ["Notificaciones", ["Aviso n2", "Aviso n1", "Aviso n3"], True])
        self.press("Escape")

        self.click("#profile")
        self.click("#signout")
        self.settle("sign_out", True, None)
        self.wait_for_screen("access")
        self.assertFalse(self.run_js("return !!document.querySelector('.notice-toast');"))


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--browser", required=True)
    parser.add_argument("--web", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--sound-folder", required=True, help="where the run's private sound server lives")
    OPTIONS, rest = parser.parse_known_args()
    with sound_for_run(OPTIONS.sound_folder, OPTIONS.artifacts, "page-e2e") as run:
        OPTIONS.run = run
        program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
