#!/usr/bin/env python3
"""Fails when a source names a library's internal namespace.

A library's internals change between its releases without notice, so the program uses only
what the library documents. nlohmann's `detail` namespace is the one at hand: everything the
program needs of it has a public name (`Json::input_format_t`, `Json::json_pointer`, ...).
Comments are read too: a name in a comment is a use waiting to happen.
"""
import pathlib
import re
import sys

INTERNAL = re.compile(r"\bnlohmann\s*::\s*detail\b")


def main() -> int:
    roots = [pathlib.Path(p) for p in (sys.argv[1:] or ["src"])]
    faults = []
    for root in roots:
        for path in sorted(root.rglob("*")):
            if path.suffix not in (".h", ".cpp") or not path.is_file():
                continue
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
                if INTERNAL.search(line):
                    faults.append(f"{path}:{number}: names nlohmann's internal namespace: {line.strip()}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
