"""The program installed into a temporary prefix the way a packager installs it: every file lies
where the desktop looks for it and nothing else is installed, the desktop entry and the AppStream
metainfo pass the desktop's own validators, and the installed program's window carries the class
that its desktop entry names.

Run by CTest under xvfb-run (x11-utils, desktop-file-utils and appstream installed).
"""

import argparse
import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

OPTIONS = None


def png_size(path):
    """(width, height) from a PNG's header chunk."""
    with open(path, "rb") as f:
        header = f.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n" and header[12:16] == b"IHDR", path
    return struct.unpack(">II", header[16:24])


def configured_icon_sizes():
    """The sizes of the window's icon images in the configuration (icon-<size>.png)."""
    sizes = []
    for name in sorted(os.listdir(OPTIONS.icons)):
        if name.startswith("icon-") and name.endswith(".png"):
            sizes.append(int(name[len("icon-"):-len(".png")]))
    return sizes


def run_tool(name, *arguments):
    tool = shutil.which(name)
    if tool is None:
        raise AssertionError(f"{name} is missing: run scripts/install-deps.sh")
    return subprocess.run([tool, *arguments], capture_output=True, text=True, timeout=60)


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="tambolin-install-")
        cls.prefix = os.path.join(cls.work.name, "prefix")
        done = subprocess.run([OPTIONS.cmake, "--install", OPTIONS.build_dir, "--prefix", cls.prefix],
                              capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            cls.work.cleanup()
            raise AssertionError(f"cmake --install failed:\n{done.stdout}\n{done.stderr}")
        identifier = OPTIONS.identifier
        cls.desktop_path = os.path.join(cls.prefix, "share", "applications", f"{identifier}.desktop")
        cls.metainfo_path = os.path.join(cls.prefix, "share", "metainfo", f"{identifier}.metainfo.xml")
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str  # keys are case-sensitive
        entry.read(cls.desktop_path, encoding="utf-8")
        cls.entry = entry["Desktop Entry"] if entry.has_section("Desktop Entry") else {}

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def installed(self, *parts):
        return os.path.join(self.prefix, *parts)

    def icon_paths(self):
        icon = self.entry["Icon"]
        theme = self.installed("share", "icons", "hicolor")
        pngs = {size: os.path.join(theme, f"{size}x{size}", "apps", f"{icon}.png") for size in configured_icon_sizes()}
        return pngs, os.path.join(theme, "scalable", "apps", f"{icon}.svg")

    def test_desktop_entry_names_the_program_its_icon_and_its_window(self):
        entry = self.entry
        self.assertEqual(entry.get("Type"), "Application")
        self.assertEqual(entry.get("Name"), "Tambolin")
        self.assertEqual(entry.get("Comment"), OPTIONS.product_name)
        self.assertEqual(entry.get("Terminal"), "false")
        self.assertEqual(entry.get("Icon"), OPTIONS.identifier)
        self.assertEqual(entry.get("StartupWMClass"), OPTIONS.identifier)
        self.assertTrue({"AudioVideo", "Audio", "Music"} <= set(entry.get("Categories", "").split(";")), entry)
        # Exec names the installed program, found on the PATH by its name.
        self.assertEqual(entry.get("Exec"), "tambolin")
        program = self.installed("bin", "tambolin")
        self.assertTrue(os.access(program, os.X_OK), program)

    def test_installed_program_is_the_release_build(self):
        with open(self.installed("bin", "tambolin"), "rb") as f:
            installed = f.read()
        with open(OPTIONS.release_binary, "rb") as f:
            self.assertEqual(installed, f.read())

    def test_icon_at_every_configured_size_and_scalable(self):
        pngs, svg = self.icon_paths()
        self.assertEqual(sorted(pngs), [16, 32, 48, 64])
        for size, path in pngs.items():
            with self.subTest(size=size):
                self.assertEqual(png_size(path), (size, size))
                with open(path, "rb") as installed, open(os.path.join(OPTIONS.icons, f"icon-{size}.png"), "rb") as source:
                    self.assertEqual(installed.read(), source.read())
        self.assertEqual(ElementTree.parse(svg).getroot().tag, "{http://www.w3.org/2000/svg}svg")

    def test_metainfo_carries_the_product_and_the_build_version(self):
        root = ElementTree.parse(self.metainfo_path).getroot()
        self.assertEqual(root.get("type"), "desktop-application")
        self.assertEqual(root.findtext("id"), OPTIONS.identifier)
        self.assertEqual(root.findtext("name"), OPTIONS.product_name)
        self.assertEqual(root.findtext("description/p"), OPTIONS.product_name)
        launchable = root.find("launchable")
        self.assertEqual((launchable.get("type"), launchable.text), ("desktop-id", os.path.basename(self.desktop_path)))
        releases = [release.get("version") for release in root.findall("releases/release")]
        self.assertEqual(releases, [OPTIONS.version])
        self.assertEqual(OPTIONS.version, "0.17.0")

    def test_nothing_else_is_installed(self):
        pngs, svg = self.icon_paths()
        expected = {self.installed("bin", "tambolin"), self.installed("libexec", "tambolin", "tambolin-alsa-default-pcm"),
                    self.desktop_path, self.metainfo_path, svg, *pngs.values()}
        found = {os.path.join(folder, name) for folder, _, names in os.walk(self.prefix) for name in names}
        self.assertEqual(found, expected)

    def test_desktop_entry_passes_desktop_file_validate(self):
        done = run_tool("desktop-file-validate", self.desktop_path)
        # Hints and warnings are printed with a zero status: the entry must draw none.
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))

    def test_metainfo_passes_appstreamcli_validate(self):
        done = run_tool("appstreamcli", "validate", "--no-net", self.metainfo_path)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        # Warnings leave the status at zero; only notes for information may remain.
        for line in done.stdout.splitlines():
            self.assertFalse(line.startswith(("E:", "W:")), done.stdout)

    def test_installed_program_window_carries_the_entry_class(self):
        """Also: the installed program finds its reader of ALSA's configuration, so a default
        device that plays through a sound server ranks the ALSA sink first in its web process."""
        with tempfile.TemporaryDirectory(prefix="tambolin-install-run-") as data_home:
            program = self.start_installed(data_home, "pcm.!default { type pulse }\n")
            try:
                window = self.wait_for_window_of(program)
                wm_class = subprocess.run(["xprop", "-id", window, "WM_CLASS"], capture_output=True, text=True,
                                          check=True).stdout.strip()
                self.assertIn(b"GST_PLUGIN_FEATURE_RANK=alsasink:MAX", self.environments_of_children(program.pid))
                self.assertEqual(self.readers_of(program.pid), [])
            finally:
                self.end(program)
        wanted = self.entry["StartupWMClass"]
        self.assertEqual(wm_class, f'WM_CLASS(STRING) = "{wanted}", "{wanted}"')

    def test_a_configuration_that_never_ends_keeps_gstreamers_choice(self):
        """ALSA's configuration includes a FIFO that nobody writes: the reader never answers. The
        window opens all the same once the reader's time is up, the web process keeps GStreamer's
        own choice, and the reader, killed, is not left behind (not even as a zombie)."""
        with tempfile.TemporaryDirectory(prefix="tambolin-install-run-") as data_home:
            fifo = os.path.join(data_home, "never-written")
            os.mkfifo(fifo)
            program = self.start_installed(data_home, f"pcm.!default {{ type pulse }}\n<{fifo}>\n")
            try:
                self.wait_for_window_of(program)
                environment = self.environments_of_children(program.pid)
                self.assertIn(b"GST_PLUGIN_FEATURE_RANK=", environment)
                self.assertNotIn(b"GST_PLUGIN_FEATURE_RANK=alsasink:MAX", environment)
                self.assertEqual(self.readers_of(program.pid), [])
            finally:
                self.end(program)

    def start_installed(self, data_home, alsa_config_text):
        """The installed program, as the desktop entry starts it, with `alsa_config_text` as ALSA's
        whole configuration."""
        env = dict(os.environ)
        env["XDG_DATA_HOME"] = data_home
        alsa_config = os.path.join(data_home, "asound.conf")
        with open(alsa_config, "w", encoding="utf-8") as f:
            f.write(alsa_config_text)
        env["ALSA_CONFIG_PATH"] = alsa_config
        env.pop("GST_PLUGIN_FEATURE_RANK", None)
        return subprocess.Popen([self.installed("bin", self.entry["Exec"])], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    @staticmethod
    def end(program):
        program.terminate()
        program.wait(timeout=30)
        program.stderr.close()

    @staticmethod
    def children_of(pid):
        """(pid, state, name) of the processes that `pid` started and has not reaped."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat", "rb") as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.index(b"(") + 1:stat.rindex(b")")].decode("utf-8", "replace")
            fields = stat.rsplit(b")", 1)[1].split()
            if int(fields[1]) == pid:
                found.append((int(entry), fields[0].decode(), name))
        return found

    def readers_of(self, pid):
        """The program's readers of ALSA's configuration still there, running or zombie."""
        return [child for child in self.children_of(pid) if child[2].startswith("tambolin-alsa")]

    def environments_of_children(self, pid):
        """The environment entries of the processes that `pid` started (WebKit's processes)."""
        entries = set()
        for child, _, _ in self.children_of(pid):
            try:
                with open(f"/proc/{child}/environ", "rb") as f:
                    entries.update(f.read().split(b"\0"))
            except OSError:
                continue
        return entries

    def wait_for_window_of(self, program):
        """The id of the top-level window whose _NET_WM_PID is the program's."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if program.poll() is not None:
                self.fail(f"the program ended with {program.returncode}: {program.stderr.read().decode()}")
            tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True,
                                  check=True).stdout
            for line in tree.splitlines():
                words = line.split()
                if not words or not words[0].startswith("0x") or '"Tambolin"' not in line:
                    continue
                pid = subprocess.run(["xprop", "-id", words[0], "_NET_WM_PID"], capture_output=True, text=True).stdout
                if pid.strip().endswith(f"= {program.pid}"):
                    return words[0]
            time.sleep(0.2)
        self.fail("no window of the installed program appeared")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--release-binary", required=True)
    parser.add_argument("--icons", required=True, help="the configuration's icon folder")
    parser.add_argument("--identifier", required=True)
    parser.add_argument("--product-name", required=True)
    parser.add_argument("--version", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
