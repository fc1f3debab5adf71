"""End-to-end checks of the desktop shell: the real test build in its real window under Xvfb.

Run by CTest as:  xvfb-run -a ... python3 test_shell.py --binary <tambolin-test> --artifacts <dir>
                   --sound-folder <dir>
"""

import argparse
import http.client
import os
import re
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sound_server import sound_for_run  # noqa: E402
from webdriver import WebKitDriver, children_of, wait_until_gone, end_program  # noqa: E402

OPTIONS = None


def http_get(url, headers=None, host=None):
    """(status, headers, body) of one GET, sent exactly as given (Host included)."""
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10)
    try:
        connection.putrequest("GET", parts.path, skip_host=True)
        connection.putheader("Host", host if host is not None else parts.netloc)
        for name, value in (headers or {}).items():
            connection.putheader(name, value)
        connection.endheaders()
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()


def read_proc(pid, name):
    with open(f"/proc/{pid}/{name}", "rb") as f:
        return f.read()


class ShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data_home = tempfile.TemporaryDirectory(prefix="tambolin-e2e-")
        env = dict(os.environ)
        env["XDG_DATA_HOME"] = cls.data_home.name
        # A setting of the user's own for glibc's allocator, which the web process must keep.
        env["GLIBC_TUNABLES"] = "glibc.malloc.arena_max=8"
        os.makedirs(OPTIONS.artifacts, exist_ok=True)
        cls.driver = WebKitDriver(env, log_path=OPTIONS.run.driver_log, work_folder=OPTIONS.run.work_folder)
        try:
            cls.session = cls.driver.new_session(OPTIONS.binary)
            cls.program = children_of(cls.driver.process.pid)
            cls.session.wait_for("return document.readyState === 'complete' && !!window.__TAMBOLIN__;")
        except BaseException:
            cls.driver.close()
            cls.data_home.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            end_program(cls.session, cls.driver)
        finally:
            cls.data_home.cleanup()

    def test_1_page_comes_from_the_embedded_assets(self):
        self.assertEqual(self.session.url(), "tambolin://localhost/index.html")
        self.assertEqual(self.session.title(), "Tambolin App Windows")
        # The main module ran and drew into #app; both style sheets and the logo were served.
        self.session.wait_for("return document.querySelector('#app').children.length > 0;")
        self.assertGreaterEqual(self.session.execute("return document.styleSheets.length;"), 2)
        self.session.wait_for("const logo = document.querySelector('img');"
                              "return !logo || (logo.complete && logo.naturalWidth > 0);")
        size = self.session.execute("return [window.innerWidth, window.innerHeight];")
        self.assertEqual(size, [1440, 900])

    def test_1ab_web_process_maps_big_blocks_on_their_own(self):
        """The web process starts with glibc's mapping threshold fixed, beside the user's own
        allocator settings."""
        program = self.program[0]
        web = [pid for pid in children_of(program) if read_proc(pid, "comm").startswith(b"WebKitWebProces")]
        self.assertTrue(web, "no web process under the program")
        # glibc reads the list in place at the process's start, ending each entry where its colon
        # was: the environment block then shows the entries apart.
        wanted = re.compile(rb"(?:^|\0)GLIBC_TUNABLES=glibc\.malloc\.arena_max=8[:\0]"
                            rb"glibc\.malloc\.mmap_threshold=131072\0")
        for pid in web:
            self.assertRegex(read_proc(pid, "environ"), wanted)

    def test_1b_window_title_role_icons_and_minimum_size(self):
        # What the X server holds for the window (x11-utils on the Xvfb display).
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=True).stdout
        ids = re.findall(r'^\s*(0x[0-9a-f]+) "Tambolin":', tree, re.MULTILINE)
        self.assertEqual(len(ids), 1, tree)
        properties = subprocess.run(["xprop", "-id", ids[0], "WM_WINDOW_ROLE", "_NET_WM_NAME", "_NET_WM_ICON",
                                     "WM_NORMAL_HINTS"], capture_output=True, text=True, check=True).stdout
        self.assertIn('WM_WINDOW_ROLE(STRING) = "main"', properties)
        self.assertIn('_NET_WM_NAME(UTF8_STRING) = "Tambolin"', properties)
        self.assertEqual(re.findall(r"Icon \((\d+) x \d+\)", properties), ["16", "32", "48", "64"])
        self.assertIn("program specified minimum size: 1024 by 680", properties)

    def test_1c_icons_draw_from_the_icon_font(self):
        # Each icon of the served style sheet, drawn in the icon font, differs from the same
        # character drawn in a font without it: the glyph comes from the (cut) icon font.
        outcome = self.session.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const shown = [...document.querySelectorAll('i.ti')].map((e) => e.getBoundingClientRect().width);"
            "const icons = [];"
            "for (const sheet of document.styleSheets) for (const rule of sheet.cssRules) {"
            "  const name = /^\\.ti-([a-z0-9-]+)::before$/.exec(rule.selectorText || '');"
            "  if (name) icons.push([name[1], rule.style.content.slice(1, -1)]);"
            "}"
            "const canvas = document.createElement('canvas');"
            "canvas.width = canvas.height = 40;"
            "const pen = canvas.getContext('2d');"
            "const ink = (font, text) => {"
            "  pen.clearRect(0, 0, 40, 40); pen.font = font; pen.fillText(text, 4, 32);"
            "  return pen.getImageData(0, 0, 40, 40).data.filter((v, i) => i % 4 === 3).join(',');"
            "};"
            "document.fonts.load('32px tabler-icons').then(() => {"
            "  const face = [...document.fonts].find((f) => f.family.replace(/\"/g, '') === 'tabler-icons');"
            "  const wrong = icons.filter(([, text]) => {"
            "    const drawn = ink('32px tabler-icons', text);"
            "    return !/[1-9]/.test(drawn) || drawn === ink('32px serif', text);"
            "  }).map(([name]) => name);"
            "  done({ status: face ? face.status : 'absent', icons: icons.length, wrong, shown });"
            "}, (error) => done({ status: String(error) }));")
        self.assertEqual(outcome["status"], "loaded", outcome)
        self.assertGreaterEqual(outcome["icons"], 28)
        self.assertEqual(outcome["wrong"], [])
        # The first screen's icons take room.
        self.assertTrue(outcome["shown"], outcome)
        self.assertTrue(all(width > 0 for width in outcome["shown"]), outcome)

    def test_2_inline_script_is_refused_by_the_policy(self):
        outcome = self.session.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const violations = [];"
            "document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));"
            "window.__inlineRan = false;"
            "const script = document.createElement('script');"
            "script.textContent = 'window.__inlineRan = true;';"
            "document.head.appendChild(script);"
            "setTimeout(() => done({ ran: window.__inlineRan, violations }), 200);")
        self.assertFalse(outcome["ran"])
        self.assertTrue(any(v.startswith("script-src") for v in outcome["violations"]), outcome)

    def test_3_unknown_command_is_rejected_with_plain_text(self):
        self.assertEqual(self.session.invoke("nope", {}), ("error", "Command nope not found"))
        # Arguments that cannot be read (a lone UTF-16 surrogate in a text) are refused with the
        # decoding text that names the command.
        unreadable = self.session.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__TAMBOLIN__.invoke('reset_password', { email: '\\uD800@tambolin.test' }).then("
            "  (value) => done(['ok', value]), (error) => done(['error', error]));")
        self.assertEqual(tuple(unreadable), (
            "error", "invalid args for command `reset_password`: the arguments are not valid JSON"))
        # The bridge object cannot be replaced or changed by the page.
        frozen = self.session.execute(
            "const b = window.__TAMBOLIN__; window.__TAMBOLIN__ = null; b.invoke = null;"
            "return window.__TAMBOLIN__ === b && typeof b.invoke === 'function' && Object.isFrozen(b);")
        self.assertTrue(frozen)

    def test_3b_only_the_app_origin_is_shown(self):
        outcome = self.session.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const opened = window.open('tambolin://localhost/index.html');"
            "location.href = 'http://127.0.0.1:9/elsewhere';"
            "setTimeout(() => done({ opened: opened === null, url: location.href }), 300);")
        self.assertEqual(outcome, {"opened": True, "url": "tambolin://localhost/index.html"})
        self.assertEqual(self.session.url(), "tambolin://localhost/index.html")

    def test_4_backend_event_reaches_a_listener(self):
        payload = {"completed": 1, "total": 3, "item_id": "TRK-ñ", "nested": [1, None, "x\u2028y"]}
        received = self.session.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const bridge = window.__TAMBOLIN__;"
            "const got = [];"
            "bridge.listen('e2e-ping', (event) => got.push(event.payload)).then(async (unlisten) => {"
            "  await bridge.invoke('test_emit_event', { event: 'e2e-ping', payload: arguments[0] });"
            "  while (got.length === 0) await new Promise((r) => setTimeout(r, 20));"
            "  unlisten();"
            "  await bridge.invoke('test_emit_event', { event: 'e2e-ping', payload: 'late' });"
            "  await new Promise((r) => setTimeout(r, 200));"
            "  done(got);"
            "}, (error) => done(['listen failed', String(error)]));",
            payload)
        self.assertEqual(received, [payload])

    def test_5_loopback_audio_bridge_needs_the_token(self):
        state, url = self.session.invoke("test_audio_url", {"itemId": "TRK-1"})
        self.assertEqual(state, "ok", url)
        parts = urllib.parse.urlsplit(url)
        self.assertEqual(parts.hostname, "127.0.0.1")
        status, headers, body = http_get(url, {"Range": "bytes=0-3"})
        self.assertEqual(status, 206)
        self.assertEqual(headers.get("Content-Range"), "bytes 0-3/10")
        self.assertEqual(body, b"ID3!")

        without_token = f"http://{parts.netloc}/TRK-1"
        self.assertEqual(http_get(without_token)[0], 403)
        self.assertEqual(http_get(url, host=f"localhost:{parts.port}")[0], 403)

    def test_5b_page_plays_audio_through_the_bridge(self):
        state, url = self.session.invoke("test_audio_url", {"itemId": "TONE-WAV"})
        self.assertEqual(state, "ok", url)
        outcome = self.session.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const audio = new Audio();"
            "audio.addEventListener('loadedmetadata', () => done({ duration: audio.duration }));"
            "audio.addEventListener('error', () => done({ error: audio.error && audio.error.code }));"
            "audio.src = arguments[0];"
            "audio.load();",
            url)
        self.assertIn("duration", outcome, outcome)
        self.assertAlmostEqual(outcome["duration"], 0.25, places=2)

    def test_6_screenshot_of_the_window(self):
        self.session.execute("localStorage.setItem('e2e-kept', 'sí');")
        path = os.path.join(OPTIONS.artifacts, "e2e-window.png")
        png = self.session.screenshot(path)
        self.assertTrue(png.startswith(b"\x89PNG\r\n\x1a\n"))

    def test_6b_window_keeps_its_minimum_size(self):
        self.session.set_window_size(800, 500)
        self.assertEqual(self.session.wait_for("return innerWidth === 1024 && [innerWidth, innerHeight];"), [1024, 680])
        self.session.set_window_size(1200, 800)
        self.assertEqual(self.session.wait_for("return innerWidth === 1200 && [innerWidth, innerHeight];"), [1200, 800])

    def test_6c_zoom_keys_and_control_wheel_do_not_zoom(self):
        before = self.session.execute("return [innerWidth, innerHeight, devicePixelRatio];")
        control = "\uE009"
        keys = [{"type": "keyDown", "value": control}]
        for key in ("+", "=", "-", "0", "+"):
            keys += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        wheel = [{"type": "pause", "duration": 0}] * 3 + [
            {"type": "scroll", "x": 200, "y": 200, "deltaX": 0, "deltaY": -600}]
        self.session.perform_actions([
            {"type": "key", "id": "keyboard", "actions": keys + [{"type": "keyUp", "value": control}]},
            {"type": "wheel", "id": "wheel", "actions": wheel}])
        self.session.execute_async("setTimeout(arguments[0], 200);")
        self.assertEqual(self.session.execute("return [innerWidth, innerHeight, devicePixelRatio];"), before)

    def test_7_deleting_the_session_ends_the_program(self):
        self.assertTrue(self.program, "the driver started no program")
        self.session.delete()
        self.assertTrue(wait_until_gone(self.program), "the program still runs")

    def test_8_local_storage_survives_a_restart(self):
        session = self.driver.new_session(OPTIONS.binary)
        try:
            session.wait_for("return document.readyState === 'complete';")
            self.assertEqual(session.execute("return localStorage.getItem('e2e-kept');"), "sí")
        finally:
            session.delete()


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--sound-folder", required=True, help="where the run's private sound server lives")
    OPTIONS, rest = parser.parse_known_args()
    with sound_for_run(OPTIONS.sound_folder, OPTIONS.artifacts, "shell-e2e") as run:
        OPTIONS.run = run
        program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
