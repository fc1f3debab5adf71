"""A build compresses each embedded file once: every compressed entry is newer than the file it
was made from, so a build with nothing changed compresses nothing again.

Run by CTest as:  compressed_assets_test.py <embedded_assets.manifest> <embedded_assets.sources>
"""

import os
import sys


def entries(list_file):
    """{request path: file} of a "<request path>|<file>" list."""
    with open(list_file, encoding="utf-8") as f:
        return dict(line.rstrip("\n").split("|", 1) for line in f if "|" in line)


def main():
    compressed, sources = entries(sys.argv[1]), entries(sys.argv[2])
    if not compressed or compressed.keys() != sources.keys():
        print("the compressed entries and their sources do not list the same paths", file=sys.stderr)
        return 1
    stale = [path for path in sorted(compressed)
             if os.stat(compressed[path]).st_mtime_ns < os.stat(sources[path]).st_mtime_ns]
    for path in stale:
        print(f"{path}: {compressed[path]} is older than {sources[path]}", file=sys.stderr)
    print(f"{len(compressed) - len(stale)} passed, {len(stale)} failed")
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
