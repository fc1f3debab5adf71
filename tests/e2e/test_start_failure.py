"""The program cannot start its window (no display): it says so on the error stream, in the
program's own words, ends with status 101 and leaves no files behind."""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest

OPTIONS = None


class StartFailureTest(unittest.TestCase):
    def test_no_display_ends_with_status_101(self):
        with tempfile.TemporaryDirectory(prefix="tambolin-e2e-") as data_home:
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            env["XDG_DATA_HOME"] = data_home
            done = subprocess.run([OPTIONS.binary], env=env, capture_output=True, timeout=30)
            self.assertEqual(done.returncode, 101)
            self.assertTrue(done.stderr.decode("utf-8").startswith("No pudimos iniciar Tambolin App Windows: "),
                            done.stderr)
            self.assertEqual(os.listdir(data_home), [])


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--artifacts")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
