#!/usr/bin/python3
"""Calls of the Python module do not grow the process's resident memory:
after a warm-up, CALLS more calls (SVG text, PNG bytes, refused requests
raising fenvista.Error, render_many batches) leave the resident set within
a few MiB of where it was. A reference or a picture kept by mistake would
cost kilobytes a call, megabytes over the run.

    rss_check.py PACKAGE_PARENT CALLS
"""
import sys

sys.path.insert(0, sys.argv[1])
import fenvista  # noqa: E402

CALLS = int(sys.argv[2])
FEN = "r1bqkbnr/pppp1ppp/2n5/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 3 3"
ALLOWED_GROWTH_KIB = 8 * 1024


def resident_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS in /proc/self/status")


renderer = fenvista.Renderer(threads=2)


def call(i):
    if i % 100 == 0:
        try:
            fenvista.board("8/8", size=64)
        except fenvista.Error:
            pass
        else:
            raise AssertionError("a bad FEN was drawn")
    elif i % 50 == 0:
        assert renderer.render(FEN, size=64, lastmove="f1c4")[:4] == b"\x89PNG"
    elif i % 250 == 1:
        assert len(renderer.render_many([dict(board=FEN, size=32, format="svg")] * 4)) == 4
    else:
        assert fenvista.board(FEN, format="svg", size=64, arrows=[(26, 53)], fill={28: "#ff000080"}).endswith("</svg>\n")


warm = max(2000, CALLS // 20)
for i in range(warm):
    call(i)
before = resident_kib()
for i in range(CALLS):
    call(i)
after = resident_kib()
print(f"{CALLS} calls: resident {before} KiB before, {after} KiB after")
if after - before > ALLOWED_GROWTH_KIB:
    sys.exit(f"FAIL: the resident set grew by {after - before} KiB over {CALLS} calls")
