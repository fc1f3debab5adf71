"""End-to-end checks of the account screens: the real test build in its real window, against the
standalone fake service on the test build's fixed port.

Run by CTest as:
  xvfb-run -a ... python3 account_e2e.py --binary <tambolin-test> --fake-service <fake_service>
                                         --service-port <port> --artifacts <dir> --sound-folder <dir>
The steps run in order and build on each other: sign-up, sign-out, a refused sign-in, a password
reset, sign-in, a restart that lands signed in, and a restart with the service stopped.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sound_server import sound_for_run  # noqa: E402
from webdriver import WebKitDriver, end_program  # noqa: E402

OPTIONS = None

SEEDED_EMAIL = "musico@tambolin.test"  # known to the standalone fake service from the start
SEEDED_PASSWORD = "clave-segura-1"
NEW_EMAIL_AS_TYPED = "  Nueva.Cantante@Tambolin.Test "
NEW_EMAIL = "nueva.cantante@tambolin.test"
NEW_PASSWORD = "otra-clave-7"
RESET_SENT = "Si el correo tiene una cuenta, recibirás un enlace para recuperar el acceso."
OFFLINE_PASSWORD_REFUSED = "Contraseña incorrecta o biblioteca offline dañada."
SIGN_IN_REFUSED = "Correo o contraseña incorrectos, o acceso temporalmente no disponible."

# What the page shows, read in one script: which screen, its heading, its error and success lines.
SCREEN = """
const app = document.querySelector('#app');
const read = (selector) => { const e = app.querySelector(selector); return e ? e.textContent : null; };
let screen = 'unknown';
if (app.querySelector('.session-start')) screen = 'splash';
else if (app.querySelector('#login-form')) screen = 'access';
else if (app.querySelector('#retry')) screen = 'fallback';
else if (app.querySelector('.workspace')) screen = 'workspace';
return { screen, heading: read('h1'), error: read('[role="alert"]'),
         success: read('.access-success'), lead: read('.card-lead'),
         submit: read('button[type="submit"]') };
"""


class FakeServiceProcess:
    """The standalone fake service on a fixed port; stop() ends it, start() brings a new one."""

    def __init__(self, binary, port, log_path=None):
        self.binary = binary
        self.port = port
        self.log_path = log_path
        self.process = None

    def start(self):
        log = open(self.log_path or os.path.join(OPTIONS.artifacts, "account-e2e-fake-service.log"), "ab")
        try:
            self.process = subprocess.Popen([self.binary, str(self.port)], stdout=subprocess.PIPE,
                                            stderr=log, text=True)
        finally:
            log.close()
        line = self.process.stdout.readline()
        if not line.startswith("listening on"):
            self.stop()
            raise RuntimeError(f"fake service did not start: {line!r}")

    def stop(self):
        if self.process:
            if self.process.poll() is None:
                self.process.terminate()
                self.process.wait(10)
            self.process.stdout.close()
        self.process = None

    def requests(self):
        url = f"http://127.0.0.1:{self.port}/__fake/requests"
        with urllib.request.urlopen(url, timeout=10) as response:
            return json.loads(response.read().decode("utf-8"))

    def bodies_to(self, path):
        return [json.loads(r["body"]) for r in self.requests() if r["path"] == path and r["body"]]


class AccountEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OPTIONS.artifacts, exist_ok=True)
        cls.service = FakeServiceProcess(OPTIONS.fake_service, OPTIONS.service_port)
        cls.service.start()
        cls.data_home = tempfile.TemporaryDirectory(prefix="tambolin-account-e2e-")
        env = dict(os.environ)
        env["XDG_DATA_HOME"] = cls.data_home.name
        cls.driver = WebKitDriver(env, log_path=OPTIONS.run.driver_log, work_folder=OPTIONS.run.work_folder)
        cls.session = None
        cls.open_window()

    @classmethod
    def tearDownClass(cls):
        try:
            end_program(cls.session, cls.driver)
        finally:
            cls.service.stop()
            cls.data_home.cleanup()

    @classmethod
    def open_window(cls):
        if cls.session:
            cls.session.delete()
        cls.session = cls.driver.new_session(OPTIONS.binary)
        cls.session.wait_for("return document.readyState === 'complete';")

    # -- page helpers ---------------------------------------------------------------------------

    def screen(self):
        return self.session.execute(SCREEN)

    def wait_for_screen(self, *names, timeout=20):
        self.session.wait_for(SCREEN.replace("return {", "return arguments[0].includes(screen) && {"),
                              list(names), timeout=timeout)
        return self.screen()

    def click(self, selector):
        clicked = self.session.execute(
            "const e = document.querySelector(arguments[0]); if (!e) return false;"
            "e.focus(); e.click(); return true;",
            selector)
        self.assertTrue(clicked, f"nothing to click at {selector}")

    def fill(self, values):
        """Types the values into the access form's fields by name (a bool ticks a checkbox)."""
        missing = self.session.execute(
            "const form = document.querySelector('#login-form'); const missing = [];"
            "for (const [name, value] of Object.entries(arguments[0])) {"
            "  const input = form.elements.namedItem(name);"
            "  if (!input) { missing.push(name); continue; }"
            "  if (typeof value === 'boolean') input.checked = value; else input.value = value;"
            "}"
            "return missing;", values)
        self.assertEqual(missing, [])

    def submit(self):
        self.click('#login-form button[type="submit"]')

    def choose_mode(self, mode):
        if self.session.execute(f"return !!document.querySelector('[data-mode=\"{mode}\"]');"):
            self.click(f'[data-mode="{mode}"]')

    def save_screenshot(self, name):
        self.session.screenshot(os.path.join(OPTIONS.artifacts, f"account-e2e-{name}.png"))

    # -- steps ----------------------------------------------------------------------------------

    def test_1_sign_up_sends_the_profile_with_the_peru_prefix(self):
        first = self.wait_for_screen("access")
        self.assertEqual(first["heading"], "Ingresa a Tambolin")
        self.assertEqual(first["error"], "")
        self.choose_mode("register")
        self.assertEqual(self.screen()["heading"], "Crea tu cuenta")

        # Eight digits are refused by the page before any command.
        self.fill({"name": "Rosa Nueva", "email": NEW_EMAIL_AS_TYPED, "phone": "999 888 77",
                   "password": NEW_PASSWORD, "terms": True})
        before = len(self.service.requests())
        self.submit()
        refused = self.screen()
        self.assertEqual(refused["error"], "Completa tu nombre, celular y acepta los términos.")
        self.assertEqual(len(self.service.requests()), before)
        # The typed e-mail, name and phone are kept; the password never is.
        kept = self.session.execute(
            "const f = document.querySelector('#login-form').elements;"
            "return [f.email.value, f.name.value, f.phone.value, f.password.value];")
        self.assertEqual(kept, [NEW_EMAIL_AS_TYPED.strip(), "Rosa Nueva", "999 888 77", ""])

        self.fill({"email": NEW_EMAIL_AS_TYPED, "phone": "999 888 777", "password": NEW_PASSWORD,
                   "terms": True})
        self.submit()
        landed = self.wait_for_screen("fallback", "workspace")

        sign_ups = self.service.bodies_to("/v1/accounts:signUp")
        self.assertEqual([b["email"] for b in sign_ups], [NEW_EMAIL])
        profiles = self.service.bodies_to("/api/app-register-profile.php")
        self.assertEqual(len(profiles), 1, profiles)
        self.assertEqual(profiles[0]["display_name"], "Rosa Nueva")
        self.assertEqual(profiles[0]["phone_number"], "+51999888777")
        self.assertIs(profiles[0]["accepted_terms"], True)
        if landed["screen"] == "fallback":
            self.assertEqual(landed["heading"], "Sesión iniciada")
            self.assertEqual(landed["lead"], f"Ingresaste con {NEW_EMAIL}.")

    def test_2_sign_out_returns_to_the_access_screen_in_register_mode(self):
        if self.screen()["screen"] == "workspace":
            self.click("#profile")
            self.click("#signout")
        else:
            self.click("#signout-fallback")
        after = self.wait_for_screen("access")
        self.assertEqual(after["heading"], "Crea tu cuenta")
        self.assertEqual(after["error"], "")
        # The backend's session is gone too: the next restart has nothing to restore.
        self.assertEqual(self.session.invoke("restore_session"), ("ok", None))

    def test_2b_a_phone_typed_with_its_prefix_is_sent_as_typed(self):
        self.fill({"name": "  Segundo Músico ", "email": "segundo@tambolin.test",
                   "phone": " +51 987 654 321 ", "password": NEW_PASSWORD, "terms": True})
        self.submit()
        self.wait_for_screen("fallback", "workspace")
        profiles = self.service.bodies_to("/api/app-register-profile.php")
        self.assertEqual([(p["display_name"], p["phone_number"]) for p in profiles[1:]],
                         [("Segundo Músico", "+51 987 654 321")])
        self.test_2_sign_out_returns_to_the_access_screen_in_register_mode()

    def test_3_a_refused_sign_in_shows_the_backend_text_unchanged(self):
        self.choose_mode("login")
        self.fill({"email": SEEDED_EMAIL, "password": "no-es-la-clave"})
        self.submit()
        refused = self.wait_for_screen("access")
        self.assertEqual(refused["error"], SIGN_IN_REFUSED)
        self.assertEqual(refused["heading"], "Ingresa a Tambolin")
        self.assertEqual(self.session.execute(
            "return document.querySelector('#login-form').elements.email.value;"), SEEDED_EMAIL)

    def test_4_a_reset_request_shows_the_same_confirmation_for_any_address(self):
        self.choose_mode("reset")
        for address in (SEEDED_EMAIL, "nadie@tambolin.test"):
            self.fill({"email": address})
            self.submit()
            # The submit button stays disabled until the answer redraws the screen.
            done = self.session.wait_for(
                "const b = document.querySelector('#login-form button[type=submit]');"
                "return b && !b.disabled && document.querySelector('.access-success').textContent;")
            self.assertEqual(done, RESET_SENT)
            self.assertEqual(self.screen()["error"], "")
        sent = [b["email"] for b in self.service.bodies_to("/v1/accounts:sendOobCode")]
        self.assertEqual(sent, [SEEDED_EMAIL, "nadie@tambolin.test"])

    def test_5_sign_in(self):
        self.choose_mode("login")
        self.fill({"email": SEEDED_EMAIL, "password": SEEDED_PASSWORD})
        self.submit()
        landed = self.wait_for_screen("fallback", "workspace")
        self.assertEqual(landed["screen"], "workspace", landed)

    def test_5b_the_account_dialog_traps_the_focus_and_closes_by_escape_and_backdrop(self):
        self.assertEqual(self.screen()["screen"], "workspace")
        self.click("#profile")
        dialog = self.session.execute(
            "const popup = document.querySelector('#popup');"
            "const panel = popup.firstElementChild;"
            "const title = document.getElementById('modal-title');"
            "return { shown: !popup.hidden, role: panel.getAttribute('role'),"
            "  modal: panel.getAttribute('aria-modal'), labelledBy: panel.getAttribute('aria-labelledby'),"
            "  title: title && title.textContent, markupInTitle: !!(title && title.querySelector('b')),"
            "  closeButtons: Array.from(panel.querySelectorAll('.modal-close')).map((b) => b.getAttribute('aria-label')),"
            "  focused: document.activeElement === panel };")
        self.assertTrue(dialog.pop("title"), "the account dialog has no title")
        self.assertEqual(dialog, {"shown": True, "role": "dialog", "modal": "true", "labelledBy": "modal-title",
                                  "markupInTitle": False, "closeButtons": ["Cerrar ventana"], "focused": True})

        # Tab from the panel goes to the first control; Shift+Tab from the first to the last.
        order = self.session.execute(
            "const panel = document.querySelector('#popup').firstElementChild;"
            "const press = (shiftKey) => document.dispatchEvent(new KeyboardEvent('keydown',"
            "  { key: 'Tab', shiftKey, bubbles: true, cancelable: true }));"
            "const label = () => document.activeElement.getAttribute('aria-label') || document.activeElement.textContent.trim();"
            "press(false); const first = label(); press(true); const last = label();"
            "press(false); const wrapped = label();"
            "return [first, last, wrapped];")
        self.assertEqual(order, ["Cerrar ventana", "Cerrar", "Cerrar ventana"])

        closed = self.session.execute(
            "document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));"
            "return [document.querySelector('#popup').hidden, document.activeElement.id];")
        self.assertEqual(closed, [True, "profile"])

        self.click("#profile")
        self.click("#popup")  # the backdrop itself
        self.assertTrue(self.session.execute("return document.querySelector('#popup').hidden;"))

    def test_6_a_restart_lands_signed_in(self):
        self.open_window()
        landed = self.wait_for_screen("fallback", "workspace")
        self.assertEqual(landed["screen"], "workspace", landed)

    def test_7_without_the_service_the_local_library_opens_at_restart_and_sign_in(self):
        # The local library exists once a home record was fetched, which the workspace shows.
        self.assertEqual(self.screen()["screen"], "workspace")
        self.service.stop()
        try:
            self.open_window()
            landed = self.wait_for_screen("access", "fallback", "workspace")
            self.assertEqual(landed["screen"], "workspace", landed)

            # Signed out and in again without the service: the password opens the offline copy.
            self.click("#profile")
            self.click("#signout")
            self.wait_for_screen("access")
            self.choose_mode("login")
            self.fill({"email": SEEDED_EMAIL, "password": "no-es-la-clave"})
            self.submit()
            refused = self.wait_for_screen("access")
            self.assertEqual(refused["error"], OFFLINE_PASSWORD_REFUSED)
            self.fill({"email": SEEDED_EMAIL, "password": SEEDED_PASSWORD})
            self.submit()
            self.assertEqual(self.wait_for_screen("fallback", "workspace")["screen"], "workspace")
        finally:
            self.service.start()


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--fake-service", required=True)
    parser.add_argument("--service-port", type=int, required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--sound-folder", required=True, help="where the run's private sound server lives")
    OPTIONS, rest = parser.parse_known_args()
    with sound_for_run(OPTIONS.sound_folder, OPTIONS.artifacts, "account-e2e") as run:
        OPTIONS.run = run
        program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
