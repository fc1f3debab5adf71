"""Checks of the page alone, in WebKitGTK's MiniBrowser driven through WebKitWebDriver: the web
folder is served from 127.0.0.1, once as it is (outside the shell: no bridge) and once through
a harness page whose stand-in bridge holds every command call until the test answers it.

Run by CTest as:
  xvfb-run -a ... python3 page_e2e.py --browser <MiniBrowser> --web <web folder> --artifacts <dir>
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
from webdriver import WebDriverError, WebKitDriver  # noqa: E402
from account_e2e import SCREEN  # noqa: E402

OPTIONS = None
NO_BRIDGE = "Abre esta pantalla en Tambolin App Windows."
HARNESS_FILES = {"/harness.html", "/fake-bridge.js"}

HOME = {
    "display_name": "Ana <i>Pérez</i>",
    "email": "ana@x.pe",
    "playlists": [],
    "library_tracks": [],
    "imported_tracks": [],
    "pad_catalog": [],
    "offline_mode": False,
}


def notice(notice_id, created_at, kind="new_track"):
    return {"id": notice_id, "title": f"Aviso {notice_id}", "body": f"Detalle <b>{notice_id}</b>",
            "created_at": created_at, "data": {"type": kind, "item_id": "TRK-1"}}


class Files(http.server.SimpleHTTPRequestHandler):
    """The web folder, plus the harness page and its stand-in bridge from tests/e2e/page."""

    def translate_path(self, path):
        clean = path.split("?", 1)[0]
        if clean in HARNESS_FILES:
            return os.path.join(HERE, "page", clean.lstrip("/"))
        return super().translate_path(path)

    def log_message(self, *args):
        pass


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OPTIONS.artifacts, exist_ok=True)
        handler = functools.partial(Files, directory=OPTIONS.web)
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        cls.origin = f"http://127.0.0.1:{cls.server.server_address[1]}"
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.driver = WebKitDriver(dict(os.environ),
                                  log_path=os.path.join(OPTIONS.artifacts, "page-e2e-driver.log"))
        cls.session = cls.driver.new_session(OPTIONS.browser, ["--automation"])

    @classmethod
    def tearDownClass(cls):
        try:
            cls.session.delete()
        finally:
            cls.driver.close()
            cls.server.shutdown()
            cls.server.server_close()

    # -- helpers --------------------------------------------------------------------------------

    def open(self, page):
        self.session._call("POST", "/url", {"url": f"{self.origin}/{page}"})
        self.session.wait_for("return document.readyState === 'complete' && !!document.querySelector('#app').firstElementChild;")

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

    def test_workspace_balance_notices_dialogs_and_sign_out(self):
        self.open("harness.html")
        self.settle("restore_session", True, {"email": "ana@x.pe", "offline": False})
        self.settle("load_home", True, HOME)
        self.wait_for_screen("workspace")
        self.assertEqual(self.run_js("return document.querySelector('.balance strong').textContent;"), "S/—")

        # The poll brings three notices, one about the balance; the sync brings the same view.
        self.settle("load_notices", True, {"ok": True, "notices": [
            notice("n1", "2026-01-02T10:00:00Z"), notice("n2", "2026-01-03T10:00:00Z", "balance"),
            notice("n3", "2026-01-01T10:00:00Z")]})
        self.settle("load_balance", True, {"balance_cents": 1250})
        self.settle("sync_workspace", True, HOME)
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
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
