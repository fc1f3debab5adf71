"""A small WebDriver client for driving the real program through WebKitWebDriver.

Standard library only. Typical use:

    with WebKitDriver(env) as driver:
        session = driver.new_session(binary_path)
        result = session.execute_async("arguments[0](document.title)")
        session.delete()          # closes the window; the program ends
"""

import base64
import json
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _request(method, url, body=None, timeout=30):
    data = None if body is None else json.dumps(body).encode("utf-8")
    request = urllib.request.Request(url, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            payload = response.read()
    except urllib.error.HTTPError as error:
        payload = error.read()
        try:
            value = json.loads(payload.decode("utf-8")).get("value", {})
        except ValueError:
            value = {"message": payload.decode("utf-8", "replace")}
        raise WebDriverError(f"{method} {url}: {error.code} {value.get('error', '')}: {value.get('message', '')}")
    return json.loads(payload.decode("utf-8")).get("value") if payload else None


class Session:
    def __init__(self, base, session_id):
        self.base = f"{base}/session/{session_id}"
        self.id = session_id
        self.deleted = False

    def _call(self, method, path, body=None, timeout=30):
        return _request(method, self.base + path, body, timeout)

    def execute(self, script, *args):
        """Runs a synchronous script; its return value comes back as JSON."""
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=20):
        """Runs a script that ends by calling its last argument (the callback) with the result.
        A script that only returns a Promise never finishes here: call the callback."""
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)}, timeout=timeout + 5)

    def set_script_timeout(self, milliseconds):
        self._call("POST", "/timeouts", {"script": milliseconds})

    def invoke(self, command, args=None, timeout=20):
        """Calls a backend command through the page's bridge: ("ok", value) or ("error", text)."""
        return tuple(self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__TAMBOLIN__.invoke(arguments[0], arguments[1]).then("
            "  (value) => done(['ok', value]), (error) => done(['error', error]));",
            command, {} if args is None else args, timeout=timeout))

    def wait_for(self, script, *args, timeout=15, interval=0.1):
        """Polls a synchronous script until it returns a truthy value, which is returned."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.execute(script, *args)
            if value:
                return value
            if time.monotonic() > deadline:
                raise WebDriverError(f"timed out waiting for: {script}")
            time.sleep(interval)

    def url(self):
        return self._call("GET", "/url")

    def title(self):
        return self._call("GET", "/title")

    def window_rect(self):
        return self._call("GET", "/window/rect")

    def set_window_size(self, width, height):
        return self._call("POST", "/window/rect", {"width": width, "height": height})

    def perform_actions(self, sources):
        """Input actions (keys, pointer, wheel) as the WebDriver protocol words them."""
        self._call("POST", "/actions", {"actions": sources})
        self._call("DELETE", "/actions")

    def screenshot(self, path):
        png = base64.b64decode(self._call("GET", "/screenshot"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(png)
        return png

    def delete(self):
        if not self.deleted:
            self.deleted = True
            _request("DELETE", self.base)


def end_program(session, driver):
    """Ends a program run: its session (when one was opened), then its driver, also when ending
    the session failed."""
    try:
        if session:
            session.delete()
    finally:
        if driver:
            driver.close()


class WebKitDriver:
    """Starts WebKitWebDriver on a free port with the given environment (give it DISPLAY and
    the test's XDG_DATA_HOME: the program it starts inherits them). The program and its web
    process inherit the driver's standard output and error (kept in `log_path`) and its working
    folder (`work_folder`), where a core file of a crash lands."""

    def __init__(self, env=None, driver="WebKitWebDriver", log_path=None, work_folder=None):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.log = open(log_path, "ab") if log_path else subprocess.DEVNULL
        self.process = subprocess.Popen([driver, f"--port={self.port}"], env=env, cwd=work_folder,
                                        stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 10
        while True:
            try:
                _request("GET", self.base + "/status", timeout=2)
                break
            except (OSError, WebDriverError):
                if self.process.poll() is not None or time.monotonic() > deadline:
                    self.close()
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.05)

    def new_session(self, binary, args=()):
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        value = _request("POST", self.base + "/session", capabilities, timeout=60)
        return Session(self.base, value["sessionId"])

    def close(self):
        # A program the driver started and did not end (a failed test) is ended here too.
        leftovers = children_of(self.process.pid) if self.process.poll() is None else []
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for pid in leftovers:
            if not wait_until_gone([pid], timeout=2):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        if self.log is not subprocess.DEVNULL:
            self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def children_of(pid):
    """Process ids whose parent is pid (from /proc)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode("utf-8", "replace")
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def wait_until_gone(pids, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not [p for p in pids if os.path.exists(f"/proc/{p}") and not _is_zombie(p)]:
            return True
        time.sleep(0.05)
    return False


def _is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read().decode("utf-8", "replace")
        return stat[stat.rfind(")") + 2:].split()[0] == "Z"
    except OSError:
        return True
