"""The development address, 127.0.0.1:4173, with a server of this test answering there with a
page of its own (not the embedded one), whose script calls the bridge and reports the answer
back to the server.

With --binary (the test build, driven through WebKitWebDriver): the window still shows the
embedded page, whose bridge works, the window never asks the server for anything and refuses
to go there. With --release-binary (the release program, which no driver can steer): the screen,
read from the file in which Xvfb keeps it, shows the embedded page drawn and nothing of the
server's page, and the server was never asked. With --dev-binary (the program of a build
configured with TAMBOLIN_DEV_PAGE): the window shows the server's page, and the bridge answers
that page's call.

Run by CTest under Xvfb; the port is taken by the test itself, so a run fails at once, saying
so, when another program holds it.
"""

import argparse
import array
import errno
import http.server
import json
import os
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sound_server import sound_for_run  # noqa: E402
from webdriver import WebKitDriver, end_program  # noqa: E402

OPTIONS = None
DEVELOPMENT_HOST = "127.0.0.1"
DEVELOPMENT_PORT = 4173
DEVELOPMENT_ADDRESS = f"http://{DEVELOPMENT_HOST}:{DEVELOPMENT_PORT}/"
EMBEDDED_PAGE = "tambolin://localhost/index.html"
OTHER_TITLE = "Otra página en el puerto de desarrollo"
# Differs from the embedded page in everything: its title, its magenta background, an inline
# script and style (which the embedded page's policy would refuse) and no module of the program.
OTHER_PAGE = f"""<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>{OTHER_TITLE}</title>
<style>body {{ background: #ff00ff; }}</style></head>
<body><p>Página servida por la prueba</p>
<script>
const report = (what) => fetch('/report', {{ method: 'POST', body: JSON.stringify(what) }});
const bridge = window.__TAMBOLIN__;
if (!bridge) report({{ bridge: false, origin: location.origin }});
else bridge.invoke('restore_session', {{}}).then(
  (value) => report({{ bridge: true, origin: location.origin, value }}),
  (error) => report({{ bridge: true, origin: location.origin, error: String(error) }}));
</script></body></html>
""".encode("utf-8")


class DevelopmentServer:
    """Answers every GET on the development address with OTHER_PAGE and keeps what it was
    asked (method, path, Host) and what the page reported (POST /report)."""

    def __init__(self):
        self.requests = []
        self.reports = []
        self.changed = threading.Condition()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 - the standard library's name
                server._note(self)
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(OTHER_PAGE)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(OTHER_PAGE)

            def do_POST(self):  # noqa: N802
                server._note(self)
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                self.send_response(204)
                self.end_headers()
                with server.changed:
                    server.reports.append(json.loads(body.decode("utf-8")))
                    server.changed.notify_all()

            def log_message(self, *args):
                pass

        try:
            self.httpd = http.server.ThreadingHTTPServer((DEVELOPMENT_HOST, DEVELOPMENT_PORT), Handler)
        except OSError as error:
            if error.errno == errno.EADDRINUSE:
                raise RuntimeError(
                    f"{DEVELOPMENT_HOST}:{DEVELOPMENT_PORT} is taken by another program (a development "
                    "server, or this test in another build): this test must answer there itself; stop "
                    "that program and run the test again") from error
            raise
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def _note(self, handler):
        with self.changed:
            self.requests.append((handler.command, handler.path, handler.headers.get("Host")))
            self.changed.notify_all()

    def wait_for_report(self, timeout):
        with self.changed:
            self.changed.wait_for(lambda: self.reports, timeout)
            return list(self.reports)

    def forget(self):
        with self.changed:
            self.requests.clear()
            self.reports.clear()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()


class ServerTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = DevelopmentServer()
        cls.addClassCleanup(cls.server.stop)
        cls.data_home = tempfile.TemporaryDirectory(prefix="tambolin-dev-address-")
        cls.addClassCleanup(cls.data_home.cleanup)
        # The server answers with the other page: the window's page below is a choice.
        with urllib.request.urlopen(DEVELOPMENT_ADDRESS, timeout=10) as response:
            if OTHER_TITLE.encode("utf-8") not in response.read():
                raise AssertionError("the test's server does not answer with its page")
        cls.server.forget()


class TestBuildShowsTheEmbeddedPage(ServerTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        env = dict(os.environ, XDG_DATA_HOME=cls.data_home.name)
        cls.driver = WebKitDriver(env, log_path=OPTIONS.run.driver_log, work_folder=OPTIONS.run.work_folder)
        cls.session = None
        cls.addClassCleanup(lambda: end_program(cls.session, cls.driver))
        cls.session = cls.driver.new_session(OPTIONS.binary)
        cls.session.wait_for("return document.readyState === 'complete' && !!window.__TAMBOLIN__;")

    def test_1_window_shows_the_embedded_page_and_its_bridge_answers(self):
        self.assertEqual(self.session.url(), EMBEDDED_PAGE)
        self.assertEqual(self.session.title(), "Tambolin App Windows")
        self.session.wait_for("return document.querySelector('#app').children.length > 0;")
        # A command of the program, answered by its body: nobody is signed in.
        self.assertEqual(self.session.invoke("restore_session", {}), ("ok", None))
        self.assertEqual(self.server.requests, [])

    def test_2_window_refuses_to_go_to_the_development_address(self):
        outcome = self.session.execute_async(
            "const done = arguments[arguments.length - 1];"
            "location.href = arguments[0];"
            "setTimeout(() => done(location.href), 500);", DEVELOPMENT_ADDRESS)
        self.assertEqual(outcome, EMBEDDED_PAGE)
        self.assertEqual(self.session.url(), EMBEDDED_PAGE)
        self.assertEqual(self.session.invoke("restore_session", {}), ("ok", None))
        self.assertEqual(self.server.requests, [])


MAGENTA = 0xFF00FF
# The window before its page paints holds its background colour alone; the embedded page's
# first screen (logo, text, buttons) many more.
PAINTED_COLOURS = 64


def screen_colours(framebuffer):
    """The 0xRRGGBB colour of every pixel of the screen that Xvfb keeps in `framebuffer` (an
    XWD image: a big-endian header, a colour map, then the rows)."""
    with open(framebuffer, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, height, byte_order, bits_per_pixel, bytes_per_line, colour_entries = (
        fields[0], fields[5], fields[7], fields[11], fields[12], fields[19])
    if bits_per_pixel != 32:
        raise AssertionError(f"the screen has {bits_per_pixel} bits a pixel; the test reads 32")
    start = header_size + colour_entries * 12
    pixels = array.array("I", data[start:start + bytes_per_line * height])
    if (byte_order == 1) != (sys.byteorder == "big"):
        pixels.byteswap()
    return [pixel & 0xFFFFFF for pixel in pixels]


class ReleaseProgramShowsTheEmbeddedPage(ServerTestCase):
    def test_screen_shows_the_embedded_page_and_the_server_is_never_asked(self):
        env = dict(os.environ, XDG_DATA_HOME=self.data_home.name)
        with open(OPTIONS.run.driver_log, "ab") as log:
            program = subprocess.Popen([OPTIONS.release_binary], env=env, cwd=OPTIONS.run.work_folder,
                                       stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        try:
            # Until the window shows a page: the embedded one, or the server's magenta one.
            deadline = time.monotonic() + 60
            while True:
                colours = screen_colours(OPTIONS.framebuffer)
                distinct = len(set(colours))
                magenta = colours.count(MAGENTA)
                if distinct >= PAINTED_COLOURS or magenta or time.monotonic() > deadline:
                    break
                self.assertIsNone(program.poll(), "the program ended")
                time.sleep(0.25)
        finally:
            program.terminate()
            try:
                program.wait(10)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
        self.assertEqual(magenta, 0, "the window shows the server's page")
        self.assertGreaterEqual(distinct, PAINTED_COLOURS, "the window drew no page within 60 s")
        self.assertEqual(self.server.requests, [])


class DevelopmentBuildShowsTheServersPage(ServerTestCase):
    def test_window_shows_the_servers_page_and_its_bridge_answers(self):
        env = dict(os.environ, XDG_DATA_HOME=self.data_home.name)
        with open(OPTIONS.run.driver_log, "ab") as log:
            program = subprocess.Popen([OPTIONS.dev_binary], env=env, cwd=OPTIONS.run.work_folder,
                                       stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        try:
            reports = self.server.wait_for_report(timeout=60)
            self.assertIsNone(program.poll(), "the program ended")
        finally:
            # Started here, so ended here.
            program.terminate()
            try:
                program.wait(10)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
        self.assertEqual(reports, [{"bridge": True, "origin": DEVELOPMENT_ADDRESS.rstrip("/"), "value": None}])
        self.assertIn(("GET", "/", f"{DEVELOPMENT_HOST}:{DEVELOPMENT_PORT}"), self.server.requests)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    chosen = parser.add_mutually_exclusive_group(required=True)
    chosen.add_argument("--binary", help="the test build, driven through WebKitWebDriver")
    chosen.add_argument("--release-binary", help="the release program; needs --framebuffer")
    chosen.add_argument("--dev-binary", help="the program of a build configured with TAMBOLIN_DEV_PAGE")
    parser.add_argument("--framebuffer", help="the file in which Xvfb keeps the screen (its -fbdir)")
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--sound-folder", required=True, help="where the run's private sound server lives")
    OPTIONS = parser.parse_args()
    if OPTIONS.release_binary and not OPTIONS.framebuffer:
        parser.error("--release-binary needs --framebuffer")
    case, name = ((TestBuildShowsTheEmbeddedPage, "dev-address-ignored") if OPTIONS.binary else
                  (ReleaseProgramShowsTheEmbeddedPage, "dev-address-release") if OPTIONS.release_binary else
                  (DevelopmentBuildShowsTheServersPage, "dev-address-shown"))
    with sound_for_run(OPTIONS.sound_folder, OPTIONS.artifacts, name) as run:
        OPTIONS.run = run
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(case)
        result = unittest.TextTestRunner(verbosity=2, failfast=True).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
