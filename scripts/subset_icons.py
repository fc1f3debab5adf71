#!/usr/bin/env python3
"""Cuts the icon font and its style sheet down to the icons the page draws.

The full Tabler Icons files (5,039 icons, 205 KB of style sheet and 443 KB of font) stay in
web/assets; the build embeds what this script writes under the same asset names:

    subset_icons.py --stylesheet web/assets/tabler-icons.min.css \\
        --font web/assets/fonts/tabler-icons.woff2 \\
        --out-stylesheet <file.css> --out-font <file.woff2> -- web/icons.js web/main.js ...

The icons the page draws come from its own files:
- every quoted text of icons.js, the module that maps the page's short names to glyphs
  (its table's values and the glyph it draws for an unknown name), is a glyph name;
- a literal class "ti-<glyph>" in any page file names one too.
A name the style sheet lacks, or whose character the font lacks, stops the build with a message
that names it and the file it came from. The style sheet keeps its banner, its @font-face and
the base ".ti" rule; the font (fontTools' subsetter, WOFF2 through Brotli) keeps only the
characters of those icons.
"""

import argparse
import logging
import os
import re
import sys
import tempfile

ICON_MODULE = "icons.js"
# Where JavaScript text is a comment, a quoted text or a template literal.
JS_TOKEN = re.compile(r"//[^\n]*|/\*.*?\*/|'((?:[^'\\\n]|\\.)*)'|\"((?:[^\"\\\n]|\\.)*)\"|`(?:[^`\\]|\\.)*`",
                      re.DOTALL)
# A literal icon class: "ti-" and a glyph name, not followed by a template's "${".
CLASS = re.compile(r"(?<![\w-])ti-([a-z0-9]+(?:-[a-z0-9]+)*)(?![\w$-])")
BANNER = re.compile(r"\A\s*/\*.*?\*/", re.DOTALL)
RULE = re.compile(r"([^{}]+)\{([^{}]*)\}")
ICON_SELECTOR = re.compile(r"\.ti-([a-z0-9-]+)::?before")
ICON_CONTENT = re.compile(r'content:\s*"\\([0-9a-fA-F]+)"')


class SubsetError(Exception):
    pass


def quoted_texts(script):
    """The texts in single or double quotes of a script, comments and template literals left out."""
    return [match.group(1) if match.group(1) is not None else match.group(2)
            for match in JS_TOKEN.finditer(script)
            if match.group(1) is not None or match.group(2) is not None]


def page_icon_names(page_files):
    """{glyph name: the page file that names it}, in the order first named."""
    names = {}
    module_seen = False
    for path in page_files:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        found = []
        if os.path.basename(path) == ICON_MODULE:
            module_seen = True
            found = quoted_texts(text)
            if not found:
                raise SubsetError(f"{path}: no glyph names found (the icon module names each glyph "
                                  "it draws in quotes)")
        found += CLASS.findall(text)
        for name in found:
            names.setdefault(name, path)
    if not module_seen:
        raise SubsetError(f"the page files given do not include {ICON_MODULE}")
    return names


def read_stylesheet(text):
    """(banner, [(selector, declarations)]) of the icon style sheet; refuses what it cannot read."""
    banner_match = BANNER.match(text)
    banner = banner_match.group(0).strip() if banner_match else ""
    body = text[banner_match.end():] if banner_match else text
    rules = [(s.strip(), d) for s, d in RULE.findall(body)]
    if RULE.sub("", body).strip():
        raise SubsetError("the icon style sheet holds something other than flat rules "
                          "(nested blocks or stray text), which this script does not know how to cut")
    return banner, rules


def icon_of(selector, declarations):
    """(glyph name, code point) of an icon rule, or None for any other rule."""
    selector_match = ICON_SELECTOR.fullmatch(selector)
    content_match = ICON_CONTENT.search(declarations)
    if not selector_match or not content_match:
        return None
    return selector_match.group(1), int(content_match.group(1), 16)


def subset_stylesheet(text, names):
    """The style sheet with only the named icons' rules, and {name: code point} of those."""
    banner, rules = read_stylesheet(text)
    code_points = {}
    kept = []
    for selector, declarations in rules:
        icon = icon_of(selector, declarations)
        if icon is None:
            kept.append(f"{selector}{{{declarations}}}")  # @font-face, .ti
        elif icon[0] in names:
            code_points[icon[0]] = icon[1]
            kept.append(f"{selector}{{{declarations}}}")
    missing = [name for name in names if name not in code_points]
    if missing:
        raise SubsetError("; ".join(f"{names[name]} names the icon \"{name}\", which the icon style "
                                    "sheet does not have" for name in missing))
    return banner + "".join(kept) + "\n", code_points


def subset_font(font_path, code_points, names):
    """The WOFF2 font cut down to the given characters, as bytes."""
    logging.getLogger("fontTools").setLevel(logging.ERROR)  # the full font's own small faults
    from fontTools import subset
    from fontTools.ttLib import TTFont

    font = TTFont(font_path, recalcTimestamp=False)
    cmap = font.getBestCmap()
    missing = [name for name, code in code_points.items() if code not in cmap]
    if missing:
        raise SubsetError("; ".join(f"{names[name]} names the icon \"{name}\", whose character "
                                    f"U+{code_points[name]:04X} the icon font does not have"
                                    for name in missing))
    options = subset.Options()
    options.flavor = "woff2"
    options.layout_features = []  # the page draws characters; the font's name ligatures go
    options.recalc_timestamp = False  # the same bytes on every build
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=sorted(code_points.values()))
    subsetter.subset(font)
    with tempfile.TemporaryFile() as out:
        font.flavor = "woff2"
        font.save(out)
        out.seek(0)
        return out.read()


def write_atomically(path, data):
    """A failed build leaves no half-written file that would look up to date."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    partial = path + ".part"
    with open(partial, "wb") as f:
        f.write(data)
    os.replace(partial, path)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--stylesheet", required=True)
    parser.add_argument("--font", required=True)
    parser.add_argument("--out-stylesheet", required=True)
    parser.add_argument("--out-font", required=True)
    parser.add_argument("page_files", nargs="+")
    options = parser.parse_args(argv)
    try:
        names = page_icon_names(options.page_files)
        with open(options.stylesheet, encoding="utf-8") as f:
            stylesheet, code_points = subset_stylesheet(f.read(), names)
        font = subset_font(options.font, code_points, names)
    except (SubsetError, OSError) as error:
        print(f"subset_icons.py: {error}", file=sys.stderr)
        return 1
    write_atomically(options.out_stylesheet, stylesheet.encode("utf-8"))
    write_atomically(options.out_font, font)
    return 0


if __name__ == "__main__":
    sys.exit(main())
