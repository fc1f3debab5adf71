#!/usr/bin/env python3
"""Fails when the same user-visible text is spelled out in more than one place.

A text the user reads ("Pista inválida.") is defined once, in the lowest header that needs
it, and every other place names that constant, so the wording cannot drift apart. Only
sentences count; names, schemes and SQL may coincide.
"""
import collections
import pathlib
import re
import sys

# A named constant, or a failure spelled out in place.
CONSTANT = re.compile(
    r'constexpr\s+(?:const\s+char\s*\*|std::string_view)\s*(\w+)\s*=\s*"((?:[^"\\]|\\.)*)"\s*;'
    r'|()\bfail\(\s*"((?:[^"\\]|\\.)*)"\s*\)')
SENTENCE = re.compile(r'\S \S.*[.?!:] ?$')


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    places = collections.defaultdict(list)
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        text = path.read_text(encoding="utf-8")
        for match in CONSTANT.finditer(text):
            name = match.group(1) or "fail(...)"
            literal = match.group(2) if match.group(1) else match.group(4)
            if not SENTENCE.search(literal):
                continue
            line = text.count("\n", 0, match.start()) + 1
            places[literal].append(f"{path}:{line} {name}")
    faults = {literal: where for literal, where in places.items() if len(where) > 1}
    for literal, where in sorted(faults.items()):
        print(f'"{literal}" is defined {len(where)} times:')
        for place in where:
            print(f"  {place}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
