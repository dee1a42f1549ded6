#!/usr/bin/python3
"""Composes diagrams from the tile files, the way fenvista lays them out, to
look at the artwork: a 2000 x 2000 white canvas of 10 x 10 cells, frame
around the 8 x 8 board, ink blended with fenvista's 1.7 gamma, then reduced
by box filtering.

    /usr/bin/python3 tools/tilegen/preview.py OUTDIR [--tiles DIR] [--fen FEN]

Writes OUTDIR/<set>-<size>.png, and OUTDIR/<set>-c-<size>.png with
coordinates, for sizes 200, 400 and 2000.
"""

import argparse
import os

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
GAMMA = 1.7
START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR"


def load_alpha(path):
    im = Image.open(path)
    if im.mode == "RGB" and "transparency" in im.info:
        im = im.convert("RGBA")
    return np.asarray(im.convert("RGBA"))[:, :, 3].astype(np.float64) / 255.0


def compose(tiles_dir, style, fen, coordinates):
    t = lambda s: load_alpha(os.path.join(tiles_dir, style, s + ".png"))
    lin = np.ones((2000, 2000))  # linear light, white

    def put(tile, col, row):
        if 0 <= col < 10 and 0 <= row < 10:
            cell = lin[row * 200:(row + 1) * 200, col * 200:(col + 1) * 200]
            cell *= 1.0 - tile

    for name, (c, r) in {"tlc": (0, 0), "trc": (9, 0), "blc": (0, 9), "brc": (9, 9)}.items():
        put(t(name), c, r)
    for k in range(1, 9):
        put(t("tb"), k, 0)
        put(t("lb_%d" % (9 - k) if coordinates else "lb"), 0, k)
        put(t("rb"), 9, k)
        put(t("bb_" + chr(96 + k) if coordinates else "bb"), k, 9)
    x, y = 1, 8
    for ch in fen:
        if ch == "/":
            x, y = 1, y - 1
            continue
        dark = (x + y) % 2 == 0
        if ch in "12345678":
            for _ in range(int(ch)):
                put(t("bs" if dark else "ws"), x, 9 - y)
                x += 1
                dark = not dark
        elif ch.lower() in "kqrbnp":
            colour = "w" if ch.isupper() else "b"
            put(t(colour + ch.lower() + ("b" if dark else "w")), x, 9 - y)
            x += 1
        else:
            break
    stored = np.clip(np.floor(255.0 * lin ** (1.0 / GAMMA) + 0.5), 0, 255).astype(np.uint8)
    return Image.fromarray(stored)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--tiles", default=os.path.join(REPO, "tiles"))
    ap.add_argument("--fen", default=START)
    ap.add_argument("--sets", default="montreal,adventurer")
    args = ap.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    for style in args.sets.split(","):
        for coords in (False, True):
            big = compose(args.tiles, style, args.fen, coords)
            for size in (200, 400, 2000):
                im = big if size == 2000 else big.resize((size, size), Image.BOX)
                im.save(os.path.join(args.outdir, "%s%s-%d.png" % (style, "-c" if coords else "", size)))


if __name__ == "__main__":
    main()
