#!/usr/bin/python3
"""Draws the 100 built-in tiles of fenvista and writes them as PNG files.

    /usr/bin/python3 tools/tilegen/generate.py [--outdir DIR] [--sheets DIR]

Writes DIR/montreal/<suffix>.png and DIR/adventurer/<suffix>.png (suffix
without its leading underscore), and the vector form of each set as
DIR/montreal.vec and DIR/adventurer.vec; DIR defaults to the repository's
tiles/.
With --sheets, also writes the contact sheets tiles-montreal.png and
tiles-adventurer.png there.  Output is byte-for-byte the same on every run.
"""

import argparse
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import adventurer  # noqa: E402
import canvas as cv  # noqa: E402
import labels  # noqa: E402
import montreal  # noqa: E402
import pngchunks as png  # noqa: E402
import vectors  # noqa: E402

REPO = os.path.dirname(os.path.dirname(HERE))
SETS = {"montreal": montreal, "adventurer": adventurer}

CORNERS = {"tlc": ("bottom", "right"), "trc": ("bottom", "left"),
           "blc": ("top", "right"), "brc": ("top", "left")}
EDGES = {"tb": "bottom", "bb": "top", "lb": "right", "rb": "left"}
KINDS = "kqrbnp"
RANKS = "12345678"
FILES = "abcdefgh"


def suffixes():
    """The 50 suffixes of a set, without the leading underscore."""
    out = list(CORNERS) + list(EDGES) + ["ws", "bs"]
    out += [c + k + s for c in "wb" for k in KINDS for s in "wb"]
    out += ["lb_" + d for d in RANKS] + ["bb_" + f for f in FILES]
    return out


# Fixed ancillary contents: the labels are artwork, not records of a run.
FIXED_TIME = (2024, 3, 1, 12, 0, 0)
FIXED_DATE = "2024-03-01T12:00:00+00:00"


def coordinate_chunks(style, ch):
    chunks = []
    if style == "adventurer":
        chunks.append(png.gama_chunk(45455))
    chunks += [png.chrm_chunk(), png.bkgd_grey_chunk(255), png.time_chunk(*FIXED_TIME),
               png.text_chunk("date:create", FIXED_DATE),
               png.text_chunk("date:modify", FIXED_DATE)]
    if style == "adventurer":
        chunks.append(png.text_chunk("label", ch))
    else:
        chunks.append(png.text_chunk("Software", "fenvista tilegen"))
    return chunks


def rgba(alpha):
    out = np.zeros((200, 200, 4), np.uint8)
    out[:, :, 3] = alpha
    return out


def grey_alpha(alpha):
    out = np.zeros((200, 200, 2), np.uint8)
    out[:, :, 1] = alpha
    return out


def draw_set(style):
    """suffix -> alpha (200 x 200 uint8) for the 50 tiles of the set."""
    mod = SETS[style]
    tiles = {}
    for name, sides in CORNERS.items():
        tiles[name] = mod.frame_tile(sides)
    for name, side in EDGES.items():
        tiles[name] = mod.frame_tile((side,))
    tiles["ws"] = np.zeros((200, 200), np.uint8)
    dark = mod.dark_square()
    tiles["bs"] = dark
    for kind in KINDS:
        for colour in "wb":
            fig = (montreal.piece(kind, colour == "b") if style == "montreal"
                   else adventurer.figure(kind, colour == "b"))
            tiles[colour + kind + "w"] = fig
            tiles[colour + kind + "b"] = cv.on_dark_square(fig, dark, mod.CLOSING, mod.ERASE, mod.MIN_FRAGMENT)
    for ch in RANKS + FILES:
        base = "lb" if ch.isdigit() else "bb"
        glyph = cv.to_bytes(labels.glyph_coverage(style, ch))
        tiles[base + "_" + ch] = cv.over(glyph, tiles[base])
    return tiles


def encode_tile(style, suffix, alpha):
    if suffix.startswith(("lb_", "bb_")):
        return png.encode(grey_alpha(alpha), 4, coordinate_chunks(style, suffix[-1]))
    if suffix == "ws" and style == "montreal":
        # Every pixel black and black keyed transparent: an all-clear tile
        # stored as plain RGB.
        assert not alpha.any()
        return png.encode(np.zeros((200, 200, 3), np.uint8), 2, [png.trns_rgb_chunk(0, 0, 0)])
    return png.encode(rgba(alpha), 6)


def contact_sheet(style, tiles, path):
    from PIL import Image, ImageDraw, ImageFont
    cols, cell, label_h, pad = 10, 200, 28, 10
    order = suffixes()
    rows = (len(order) + cols - 1) // cols
    w = cols * (cell + pad) + pad
    h = rows * (cell + label_h + pad) + pad
    sheet = Image.new("L", (w, h), 255)
    draw = ImageDraw.Draw(sheet)
    font = ImageFont.truetype(os.path.join(labels.FONT_DIR, "DejaVuSans.ttf"), 18)
    for i, suffix in enumerate(order):
        x = pad + (i % cols) * (cell + pad)
        y = pad + (i // cols) * (cell + label_h + pad)
        draw.rectangle([x - 1, y - 1, x + cell, y + cell], outline=200)
        sheet.paste(Image.fromarray(255 - tiles[suffix]), (x, y))
        draw.text((x + cell / 2, y + cell + 4), "_" + suffix, fill=0, font=font, anchor="mt")
    sheet = sheet.resize((w // 2, h // 2), Image.BOX)
    # Written with our own encoder so the bytes do not depend on PIL's.
    grey = np.asarray(sheet, np.uint8)
    with open(path, "wb") as f:
        f.write(png.encode(np.stack([grey] * 3, axis=2), 2))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--outdir", default=os.path.join(REPO, "tiles"))
    ap.add_argument("--sheets", default=None, help="folder for the contact sheets")
    ap.add_argument("--sets", default="montreal,adventurer")
    args = ap.parse_args(argv)
    for style in args.sets.split(","):
        tiles = draw_set(style)
        folder = os.path.join(args.outdir, style)
        os.makedirs(folder, exist_ok=True)
        for suffix in suffixes():
            with open(os.path.join(folder, suffix + ".png"), "wb") as f:
                f.write(encode_tile(style, suffix, tiles[suffix]))
        frames = dict(CORNERS)
        frames.update((name, (side,)) for name, side in EDGES.items())
        with open(os.path.join(args.outdir, style + ".vec"), "w", encoding="ascii", newline="\n") as f:
            f.write(vectors.set_text(style, SETS[style], tiles, frames))
        if args.sheets:
            os.makedirs(args.sheets, exist_ok=True)
            contact_sheet(style, tiles, os.path.join(args.sheets, "tiles-%s.png" % style))
    return 0


if __name__ == "__main__":
    sys.exit(main())
