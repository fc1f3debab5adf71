"""The build's cut of the icon style sheet and font: every icon the page draws is in it, drawn
the same as from the full files, and a page that names a missing icon stops the build.

Run by CTest (with a Python that has fontTools) as:
    icon_subset_test.py --script scripts/subset_icons.py --web web --subset-dir <build>/.../icon-subset
"""

import argparse
import logging
import os
import re
import subprocess
import sys
import tempfile
import unittest

from fontTools.ttLib import TTFont

OPTIONS = None
logging.getLogger("fontTools").setLevel(logging.ERROR)  # the full font's own small faults
STYLESHEET = os.path.join("assets", "tabler-icons.min.css")
FONT = os.path.join("assets", "fonts", "tabler-icons.woff2")
ICON_RULE = re.compile(r'\.ti-([a-z0-9-]+):before\{content:"\\([0-9a-f]+)"\}')


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def glyphs_of_icon_module(text):
    """The glyphs icons.js can draw, read apart from the build script: the values of its table
    and the glyph it falls back to."""
    table = re.search(r"const glyphs = Object\.freeze\(\{(.*?)\}\);", text, re.DOTALL)
    fallback = re.search(r":\s*'([a-z0-9-]+)';\s*\n\s*return `<i class=\"ti ti-", text)
    assert table and fallback, "icons.js no longer has the glyph table and fallback this test reads"
    return set(re.findall(r"^\s*\w+:\s*'([a-z0-9-]+)',$", table.group(1), re.MULTILINE)) | {fallback.group(1)}


def icon_rules(stylesheet):
    return {name: int(code, 16) for name, code in ICON_RULE.findall(stylesheet)}


def has_outline(font, code):
    glyph = font["glyf"][font.getBestCmap()[code]]
    return glyph.numberOfContours != 0


def run_script(page_files, out_folder, stylesheet=None):
    return subprocess.run(
        [sys.executable, OPTIONS.script, "--stylesheet", stylesheet or os.path.join(OPTIONS.web, STYLESHEET),
         "--font", os.path.join(OPTIONS.web, FONT), "--out-stylesheet", os.path.join(out_folder, "icons.css"),
         "--out-font", os.path.join(out_folder, "icons.woff2"), *page_files],
        capture_output=True, text=True)


class BuiltSubset(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.glyphs = glyphs_of_icon_module(read(os.path.join(OPTIONS.web, "icons.js")))
        cls.full_rules = icon_rules(read(os.path.join(OPTIONS.web, STYLESHEET)))
        cls.full_font = TTFont(os.path.join(OPTIONS.web, FONT))
        cls.stylesheet = read(os.path.join(OPTIONS.subset_dir, STYLESHEET))
        cls.rules = icon_rules(cls.stylesheet)
        cls.font = TTFont(os.path.join(OPTIONS.subset_dir, FONT))

    def test_every_icon_the_page_draws_has_its_rule_and_glyph(self):
        self.assertGreaterEqual(len(self.glyphs), 28)
        cmap = self.font.getBestCmap()
        full_cmap = self.full_font.getBestCmap()
        for glyph in sorted(self.glyphs):
            with self.subTest(glyph=glyph):
                self.assertEqual(self.rules.get(glyph), self.full_rules[glyph])
                code = self.rules[glyph]
                self.assertIn(code, cmap)
                self.assertTrue(has_outline(self.font, code))
                # Drawn as from the full font: the same outline and advance.
                self.assertEqual(self.font["hmtx"][cmap[code]], self.full_font["hmtx"][full_cmap[code]])
                self.assertEqual(self.font["glyf"][cmap[code]].coordinates,
                                 self.full_font["glyf"][full_cmap[code]].coordinates)

    def test_the_cut_keeps_the_font_face_and_base_rule_and_nothing_else(self):
        full = read(os.path.join(OPTIONS.web, STYLESHEET))
        for block in ("@font-face{", ".ti{"):
            start = full.index(block)
            self.assertIn(full[start:full.index("}", start) + 1], self.stylesheet)
        self.assertTrue(self.stylesheet.startswith(full[:full.index("*/") + 2]))  # the licence banner
        self.assertEqual(set(self.rules), self.glyphs)
        self.assertEqual(set(self.font.getBestCmap()), {self.rules[g] for g in self.glyphs})
        self.assertEqual(self.font.flavor, "woff2")

    def test_the_same_page_gives_the_same_bytes(self):
        page = [os.path.join(OPTIONS.web, name) for name in sorted(os.listdir(OPTIONS.web))
                if name.endswith((".js", ".html"))]
        with tempfile.TemporaryDirectory() as out:
            result = run_script(page, out)
            self.assertEqual(result.returncode, 0, result.stderr)
            for made, built in (("icons.css", STYLESHEET), ("icons.woff2", FONT)):
                with open(os.path.join(out, made), "rb") as a, open(os.path.join(OPTIONS.subset_dir, built), "rb") as b:
                    self.assertEqual(a.read(), b.read(), made)


class PageThatNamesAMissingIcon(unittest.TestCase):
    MODULE = "const glyphs = Object.freeze({ ok: 'check' });"
    CASES = [
        # (the page's files, what the message must say)
        ({"icons.js": "const glyphs = Object.freeze({ ok: 'check', bad: 'no-such-glyph' });"},
         'icons.js names the icon "no-such-glyph", which the icon style sheet does not have'),
        ({"icons.js": MODULE, "main.js": "el.innerHTML = '<i class=\"ti ti-not-an-icon\"></i>';"},
         'main.js names the icon "not-an-icon", which the icon style sheet does not have'),
        ({"icons.js": MODULE, "main.js": "const html = '<i class=\"ti ti-ghost\"></i>';"},
         'main.js names the icon "ghost", whose character U+E000 the icon font does not have'),
        ({"icons.js": "// no quoted name\nexport const icon = (name) => `ti-${name}`;"},
         "icons.js: no glyph names found"),
        ({"main.js": "export {};"}, "the page files given do not include icons.js"),
    ]

    def test_stops_the_build_with_a_message_naming_it(self):
        # A style sheet whose one extra icon has no glyph in the font.
        stylesheet = read(os.path.join(OPTIONS.web, STYLESHEET)) + '.ti-ghost:before{content:"\\e000"}'
        for files, message in self.CASES:
            with self.subTest(message=message), tempfile.TemporaryDirectory() as folder:
                with open(os.path.join(folder, "icons.css"), "w") as f:
                    f.write(stylesheet)
                for name, text in files.items():
                    with open(os.path.join(folder, name), "w") as f:
                        f.write(text)
                out = os.path.join(folder, "out")
                result = run_script([os.path.join(folder, name) for name in files], out,
                                    os.path.join(folder, "icons.css"))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(out), "nothing is written")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--web", required=True)
    parser.add_argument("--subset-dir", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
