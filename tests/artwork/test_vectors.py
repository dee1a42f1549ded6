#!/usr/bin/python3
"""The vector form of each tile set (tiles/<set>.vec) against the committed
PNG tiles: read with a parser of its own and drawn with cairo, the tile
generator's drawing library, every tile shows the same geometry as its PNG
within anti-aliasing."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import artwork_common as ac  # noqa: E402

ac.require_modules("cairo", "numpy", "PIL")
import cairo  # noqa: E402
import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

TOKEN = re.compile(r"([MLCZ])|(-?\d+(?:\.\d)?)")
ARITY = {"M": 2, "L": 2, "C": 6, "Z": 0}


def parse(text):
    """{suffix: [(operator, argument, [path lines])]} and the band width."""
    lines = text.split("\n")
    head = lines[0].split()
    if head[:2] != ["fenvista-vector", "1"] or lines[-1] != "":
        raise ValueError("not a vector artwork file")
    tiles, band, layer = {}, None, None
    for line in lines[1:-1]:
        word, _, rest = line.partition(" ")
        if line.startswith("M"):
            layer[2].append(line)
        elif word == "band":
            band = float(rest)
        elif word == "tile":
            current = tiles.setdefault(rest, [])
        elif word in ("over", "clear", "ink", "silhouette", "interior"):
            layer = (word, rest, [])
            current.append(layer)
        else:
            raise ValueError("unknown record %r" % line)
    return tiles, band


def add_path(ctx, line):
    """One sub-path line onto ctx; every number must be one of the format's."""
    pos, ops = 0, []
    while pos < len(line):
        m = TOKEN.match(line, pos)
        if not m:
            raise ValueError("bad path text at %r" % line[pos:pos + 10])
        ops.append(m.group(1) or float(m.group(2)))
        pos = m.end()
        if pos < len(line) and line[pos] == " ":
            pos += 1
    i = 0
    while i < len(ops):
        op = ops[i]
        args = ops[i + 1:i + 1 + ARITY[op]]
        assert all(isinstance(a, float) for a in args), line
        {"M": ctx.move_to, "L": ctx.line_to, "C": ctx.curve_to, "Z": lambda: ctx.close_path()}[op](*args)
        i += 1 + ARITY[op]
    assert ops[0] == "M" and ops[-1] == "Z", line


def draw_tile(ctx, tiles, band, suffix):
    for op, arg, paths in tiles[suffix]:
        if op == "over":
            draw_tile(ctx, tiles, band, arg)
        elif op == "ink":
            for line in paths:
                add_path(ctx, line)
            ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD if arg == "evenodd" else cairo.FILL_RULE_WINDING)
            ctx.set_operator(cairo.OPERATOR_OVER)
            ctx.fill()
        elif op == "clear":
            sil = next(p for o, _, p in tiles[arg] if o == "silhouette")
            for line in sil:
                add_path(ctx, line)
            ctx.set_operator(cairo.OPERATOR_CLEAR)
            ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
            ctx.set_line_width(2 * band)
            ctx.set_line_join(cairo.LINE_JOIN_ROUND)
            ctx.fill_preserve()
            ctx.stroke()
            for line in paths:
                add_path(ctx, line)
            ctx.set_fill_rule(cairo.FILL_RULE_WINDING)
            ctx.fill()


def rasterise(tiles, band, suffix, draw=draw_tile):
    surf = cairo.ImageSurface(cairo.FORMAT_A8, 200, 200)
    ctx = cairo.Context(surf)
    ctx.set_source_rgba(0, 0, 0, 1)
    draw(ctx, tiles, band, suffix)
    surf.flush()
    buf = np.frombuffer(surf.get_data(), np.uint8).reshape(200, surf.get_stride())[:, :200]
    return buf.astype(np.int32)


def png_alpha(style, suffix):
    im = Image.open(os.path.join(ac.TILES, style, suffix + ".png"))
    if im.mode == "RGB":  # the all-clear tile: black keyed transparent
        return np.zeros((200, 200), np.int32)
    return np.asarray(im.convert("LA" if im.mode == "LA" else "RGBA"))[:, :, -1].astype(np.int32)


def near_edge(alpha, reach):
    """Pixels within reach px (chessboard distance) of a partly covered
    pixel or of a change between full and no coverage."""
    edge = (alpha > 0) & (alpha < 255)
    full = alpha == 255
    edge[:, 1:] |= full[:, 1:] != full[:, :-1]
    edge[1:, :] |= full[1:, :] != full[:-1, :]
    out = edge.copy()
    for _ in range(reach):
        grown = out.copy()
        grown[1:, :] |= out[:-1, :]
        grown[:-1, :] |= out[1:, :]
        grown[:, 1:] |= out[:, :-1]
        grown[:, :-1] |= out[:, 1:]
        out = grown
    return out


class VectorForm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sets = {}
        for style in ac.SETS:
            with open(os.path.join(ac.TILES, style + ".vec"), encoding="ascii") as f:
                cls.sets[style] = parse(f.read())

    def test_every_tile_is_there_once(self):
        for style, (tiles, band) in self.sets.items():
            self.assertEqual(sorted(tiles), sorted(ac.suffixes()), style)
            self.assertIsNotNone(band)

    def test_same_geometry_as_the_png_tiles(self):
        # Mean difference within a level and a half; differences of more
        # than an eighth of full ink only on the PNG's edges or a pixel
        # beside them; and each tile's ink within 1 % of the PNG's.
        for style, (tiles, band) in self.sets.items():
            for suffix in ac.suffixes():
                with self.subTest(tile=style + "/" + suffix):
                    want = png_alpha(style, suffix)
                    got = rasterise(tiles, band, suffix)
                    diff = np.abs(got - want)
                    self.assertLess(diff.mean(), 1.5)
                    far = ~near_edge(want, 1)
                    self.assertLessEqual(int(diff[far].max(initial=0)), 32,
                                         "away from the edges at %r" % (np.argwhere(far & (diff > 32))[:5].tolist(),))
                    self.assertLess(abs(int(got.sum()) - int(want.sum())), 0.01 * want.sum() + 255)


    def test_silhouettes_are_the_filled_figures(self):
        # The generator's silhouette of the PNG figure (its pixels at least
        # half covered, enclosed interior filled) and the vector one differ
        # only along the outline.
        sys.path.insert(0, ac.GENERATOR)
        import canvas
        import montreal
        import adventurer

        def draw_silhouette(ctx, tiles, band, suffix):
            for line in next(p for o, _, p in tiles[suffix] if o == "silhouette"):
                add_path(ctx, line)
            ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
            ctx.fill()

        closing = {"montreal": montreal.CLOSING, "adventurer": adventurer.CLOSING}
        for style, (tiles, band) in self.sets.items():
            for piece in [s for s in ac.suffixes() if len(s) == 3 and s.endswith("w")]:
                with self.subTest(tile=style + "/" + piece):
                    want = canvas.silhouette(png_alpha(style, piece).astype(np.uint8), closing[style])
                    got = rasterise(tiles, band, piece, draw_silhouette) >= 128
                    outline = near_edge(np.where(want, 255, 0), 1)
                    self.assertFalse((got != want)[~outline].any())
                    self.assertLess((got != want).sum(), 0.02 * want.sum())


if __name__ == "__main__":
    unittest.main()
