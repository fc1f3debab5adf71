#!/usr/bin/env python3
"""Fails when a stop point can reach a program, or a unit test misses one.

Stop points (src/core/stop_points.h) are compiled in only for the unit tests. Checks that:
- every source of src/ that marks a point is among the sources compiled with the points for
  the tests (the list is made when CMake runs: a mark added since needs CMake to run again);
- each program given with --without has no symbol of the stop points and none of the points'
  names in its bytes;
- the test program given with --with has every point's name, so the check above looks for
  what is really there when the points are compiled in.
"""
import argparse
import pathlib
import re
import subprocess
import sys

MARK = re.compile(r'TAMBOLIN_STOP_POINT\(\s*"([^"]+)"')
HEADER = pathlib.PurePosixPath("core/stop_points.h")


def marked_sources(src):
    found = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".h") or path.relative_to(src).as_posix() == str(HEADER):
            continue
        names = MARK.findall(path.read_text(encoding="utf-8"))
        if names:
            found[path.resolve()] = names
    return found


def stop_point_symbols(binary):
    listed = subprocess.run(["nm", "-C", binary], capture_output=True, text=True, check=False)
    if listed.returncode != 0 and "no symbols" not in listed.stderr:
        sys.exit(f"nm {binary}: {listed.stderr.strip()}")
    return [line for line in listed.stdout.splitlines() if "stop_point" in line]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--src", type=pathlib.Path, required=True)
    parser.add_argument("--with", dest="with_points", required=True)
    parser.add_argument("--without", action="append", default=[])
    parser.add_argument("--compiled", nargs="+", default=[])
    args = parser.parse_args()

    marked = marked_sources(args.src)
    names = sorted({name for found in marked.values() for name in found})
    if not names:
        sys.exit("no stop point marked in " + str(args.src))
    failures = []
    compiled = {pathlib.Path(path).resolve() for path in args.compiled}
    for path in marked:
        if path not in compiled:
            failures.append(f"{path} marks stop points but is not compiled with them for the tests; run CMake again")

    with_bytes = pathlib.Path(args.with_points).read_bytes()
    for name in names:
        if name.encode() not in with_bytes:
            failures.append(f"{args.with_points} lacks the stop point {name!r}")

    for program in args.without:
        for symbol in stop_point_symbols(program):
            failures.append(f"{program} has the symbol {symbol.strip()}")
        content = pathlib.Path(program).read_bytes()
        for name in names:
            if name.encode() in content:
                failures.append(f"{program} has the stop point {name!r}")

    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"{len(names)} stop points in {len(marked)} sources checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
