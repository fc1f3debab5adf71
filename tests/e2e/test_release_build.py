"""The release program: without a display it says so on the error stream in its own words, ends
with status 101 and leaves no files behind; and it carries none of the test build's hooks."""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest

OPTIONS = None


class ReleaseBuildTest(unittest.TestCase):
    def test_no_display_ends_with_status_101(self):
        with tempfile.TemporaryDirectory(prefix="tambolin-e2e-") as data_home:
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            env["XDG_DATA_HOME"] = data_home
            done = subprocess.run([OPTIONS.binary], env=env, capture_output=True, timeout=30)
            self.assertEqual(done.returncode, 101)
            self.assertTrue(done.stderr.decode("utf-8").startswith("No pudimos iniciar Tambolin App Windows: "),
                            done.stderr)
            self.assertEqual(os.listdir(data_home), [])

    def test_no_test_hooks_and_no_automation(self):
        markers = (b"webkit_web_context_set_automation_allowed", b"test_emit_event", b"test_audio_url",
                   b"test_answer_file_dialog",
                   f"http://127.0.0.1:{OPTIONS.test_port}".encode())
        with open(OPTIONS.binary, "rb") as f:
            release = f.read()
        with open(OPTIONS.test_binary, "rb") as f:
            test_build = f.read()
        for marker in markers:
            self.assertIn(marker, test_build)  # the markers do name what the test build has
            self.assertNotIn(marker, release)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--test-binary", required=True)
    parser.add_argument("--test-port", required=True, help="the test build's fake service port")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
