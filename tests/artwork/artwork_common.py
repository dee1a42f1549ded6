"""Shared by the artwork tests: where the tiles are, the 50 suffixes, and
the guard that skips (exit 77) when Debian's imaging modules are missing."""

import os
import sys

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
TILES = os.path.join(REPO, "tiles")
GENERATOR = os.path.join(REPO, "tools", "tilegen")
SETS = ("montreal", "adventurer")


def require_modules(*names):
    missing = []
    for name in names:
        try:
            __import__(name)
        except ImportError:
            missing.append(name)
    if missing:
        print("SKIP: Python modules missing: %s (install python3-cairo, python3-numpy, "
              "python3-pil)" % ", ".join(missing))
        sys.exit(SKIP)


def suffixes():
    corners = ["tlc", "trc", "blc", "brc"]
    edges = ["tb", "lb", "rb", "bb"]
    pieces = [c + k + s for c in "wb" for k in "kqrbnp" for s in "wb"]
    ranks = ["lb_%d" % n for n in range(1, 9)]
    files = ["bb_" + chr(96 + n) for n in range(1, 9)]
    return corners + edges + ["ws", "bs"] + pieces + ranks + files
