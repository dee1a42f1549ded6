#!/usr/bin/python3
"""The committed tiles against the design of the two tile sets: names,
PNG structure, ink colour, frame and hatching geometry, figure extents, the
dark-square variants and the coordinate labels."""

import os
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import artwork_common as ac  # noqa: E402

ac.require_modules("numpy", "PIL")
import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

SIGNATURE = b"\x89PNG\r\n\x1a\n"
CORNERS = {"tlc": ("bottom", "right"), "trc": ("bottom", "left"),
           "blc": ("top", "right"), "brc": ("top", "left")}
EDGES = {"tb": "bottom", "bb": "top", "lb": "right", "rb": "left"}
COORDS = ["lb_%d" % n for n in range(1, 9)] + ["bb_" + chr(96 + n) for n in range(1, 9)]
PIECES = [c + k + s for c in "wb" for k in "kqrbnp" for s in "wb"]

EXTENT = {  # columns x rows, inclusive
    "montreal": {"k": (12, 187, 12, 187), "q": (8, 191, 8, 191), "r": (28, 171, 28, 171),
                 "b": (32, 167, 12, 187), "n": (32, 167, 8, 191), "p": (56, 143, 56, 143)},
    "adventurer": {"k": (12, 187, 16, 186), "q": (16, 183, 32, 186), "r": (45, 154, 13, 186),
                   "b": (31, 168, 15, 186), "n": (20, 180, 22, 186), "p": (41, 159, 21, 186)},
}
ERASE = {"montreal": 8.0, "adventurer": 6.5}


def path(style, suffix):
    return os.path.join(ac.TILES, style, suffix + ".png")


def chunks(style, suffix):
    with open(path(style, suffix), "rb") as f:
        data = f.read()
    assert data[:8] == SIGNATURE, "no PNG signature"
    pos, out = 8, []
    while pos < len(data):
        length, = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        crc, = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) & 0xFFFFFFFF == crc, "CRC of %r" % kind
        out.append((kind.decode("ascii"), body))
        pos += 12 + length
    return out


_cache = {}


def samples(style, suffix):
    """The stored samples, as PIL decodes them (no tRNS applied)."""
    key = (style, suffix)
    if key not in _cache:
        im = Image.open(path(style, suffix))
        im.load()
        _cache[key] = np.asarray(im)
    return _cache[key]


def alpha(style, suffix):
    s = samples(style, suffix)
    if s.ndim == 2 or s.shape[2] == 3:  # the keyed light square: every pixel is the key
        return np.zeros(s.shape[:2], np.uint8)
    return s[:, :, -1]


def bbox(mask):
    ys, xs = np.nonzero(mask)
    return (xs.min(), xs.max(), ys.min(), ys.max())


def distance_to(mask):
    """Euclidean distance of each pixel centre to the nearest pixel of mask:
    squared distances along the rows first, then along the columns."""
    idx = np.arange(200, dtype=np.float64)
    sq = (idx[:, None] - idx[None, :]) ** 2

    def along_rows(f):
        return np.stack([np.min(f[r][None, :] + sq, axis=1) for r in range(200)])

    f = np.where(mask, 0.0, 1e12)
    f = along_rows(f)
    f = along_rows(f.T).T
    return np.sqrt(f)


def flood_outside(free):
    """Background pixels connected to the tile border (4-connected)."""
    out = np.zeros_like(free)
    out[0, :], out[-1, :], out[:, 0], out[:, -1] = free[0, :], free[-1, :], free[:, 0], free[:, -1]
    while True:
        g = out.copy()
        g[1:, :] |= out[:-1, :]
        g[:-1, :] |= out[1:, :]
        g[:, 1:] |= out[:, :-1]
        g[:, :-1] |= out[:, 1:]
        g &= free
        if (g == out).all():
            return out
        out = g


def filled(mask):
    return ~flood_outside(~mask)


def frame_distance(side):
    rows, cols = np.mgrid[0:200, 0:200]
    return {"top": rows, "bottom": 199 - rows, "left": cols, "right": 199 - cols}[side]


class Inventory(unittest.TestCase):
    def test_exactly_the_fifty_names_in_each_set(self):
        want = sorted(s + ".png" for s in ac.suffixes())
        self.assertEqual(len(set(want)), 50)
        for style in ac.SETS:
            self.assertEqual(sorted(os.listdir(os.path.join(ac.TILES, style))), want, style)


class FileFormat(unittest.TestCase):
    def expected(self, style, suffix):
        """(colour type, ancillary chunk types between IHDR and IDAT)."""
        if suffix in COORDS:
            anc = ["cHRM", "bKGD", "tIME", "tEXt", "tEXt", "tEXt"]
            return 4, (["gAMA"] if style == "adventurer" else []) + anc
        if suffix == "ws" and style == "montreal":
            return 2, ["tRNS"]
        return 6, []

    def test_header_and_chunk_lists(self):
        for style in ac.SETS:
            for suffix in ac.suffixes():
                with self.subTest(tile=style + "/" + suffix):
                    ch = chunks(style, suffix)
                    kinds = [k for k, _ in ch]
                    ctype, anc = self.expected(style, suffix)
                    self.assertEqual(kinds[0], "IHDR")
                    self.assertEqual(kinds[-2:], ["IDAT", "IEND"])
                    self.assertEqual(sorted(kinds[1:-2]), sorted(anc))
                    w, h, depth, ct, comp, filt, interlace = struct.unpack(">IIBBBBB", ch[0][1])
                    self.assertEqual((w, h, depth, ct, comp, filt, interlace), (200, 200, 8, ctype, 0, 0, 0))

    def test_ancillary_contents(self):
        for style in ac.SETS:
            for suffix in COORDS:
                with self.subTest(tile=style + "/" + suffix):
                    ch = dict((k, b) for k, b in chunks(style, suffix) if k != "tEXt")
                    texts = [b.split(b"\0", 1) for k, b in chunks(style, suffix) if k == "tEXt"]
                    self.assertEqual(len(ch["cHRM"]), 32)
                    self.assertEqual(len(ch["bKGD"]), 2)  # grey sample for colour type 4
                    self.assertEqual(len(ch["tIME"]), 7)
                    self.assertEqual(len({k for k, _ in texts}), 3)
                    if style == "adventurer":
                        self.assertEqual(struct.unpack(">I", ch["gAMA"])[0], 45455)
                        self.assertIn([b"label", suffix[-1].encode()], [list(t) for t in texts])
        trns = dict(chunks("montreal", "ws"))["tRNS"]
        self.assertEqual(struct.unpack(">HHH", trns), (0, 0, 0))

    def test_every_pixel_is_black(self):
        for style in ac.SETS:
            for suffix in ac.suffixes():
                with self.subTest(tile=style + "/" + suffix):
                    s = samples(style, suffix)
                    colour = s[:, :, :3] if s.shape[2] >= 3 else s[:, :, :1]
                    self.assertFalse(colour.any())

    def test_light_squares_are_clear(self):
        self.assertFalse(samples("montreal", "ws").any())  # all black = the tRNS key
        self.assertFalse(samples("adventurer", "ws")[:, :, 3].any())

    def test_files_stay_small(self):
        total = sum(os.path.getsize(path(s, x)) for s in ac.SETS for x in ac.suffixes())
        self.assertLess(total, 600 * 1024)


class Frame(unittest.TestCase):
    def test_montreal_lines_exact(self):
        def band(d, lo, hi):
            return (d >= lo) & (d <= hi)
        for suffix, side in EDGES.items():
            d = frame_distance(side)
            want = band(d, 0, 7) | band(d, 20, 35)
            with self.subTest(tile=suffix):
                np.testing.assert_array_equal(alpha("montreal", suffix), np.where(want, 255, 0))
        for suffix, (s1, s2) in CORNERS.items():
            a, b = frame_distance(s1), frame_distance(s2)
            want = ((band(a, 20, 35) & (b <= 35)) | (band(b, 20, 35) & (a <= 35))
                    | (band(a, 0, 7) & band(b, 0, 7)))
            with self.subTest(tile=suffix):
                np.testing.assert_array_equal(alpha("montreal", suffix), np.where(want, 255, 0))

    def test_adventurer_lines(self):
        for suffix, side in EDGES.items():
            with self.subTest(tile=suffix):
                a = alpha("adventurer", suffix).astype(int)
                d = frame_distance(side)
                # The profile across the band is the same along the whole tile.
                profile = [set(a[d == k].tolist()) for k in range(60)]
                self.assertTrue(all(len(p) == 1 for p in profile))
                p = [next(iter(v)) for v in profile]
                self.assertTrue(all(v == 255 for v in p[0:8]))
                self.assertTrue(0 < p[8] < 255)                 # thin line ends near 8.5
                self.assertTrue(all(v == 0 for v in p[9:21]))
                self.assertTrue(0 < p[21] < 255)                # thick line from 21.5
                self.assertTrue(all(v == 255 for v in p[22:41]))
                self.assertTrue(0 < p[41] < 255)                # ... to 41.5
                self.assertTrue(all(v == 0 for v in p[42:]))
        for suffix, sides in CORNERS.items():
            with self.subTest(tile=suffix):
                a = alpha("adventurer", suffix)
                d1, d2 = (frame_distance(s) for s in sides)
                self.assertFalse(a[(d1 > 42) | (d2 > 42)].any())  # ink only in the corner square
                self.assertTrue((a[(d1 <= 7) & (d2 <= 7)] == 255).all())   # the thin block
                self.assertTrue((a[(d1 >= 22) & (d1 <= 40) & (d2 <= 40)] == 255).all())  # thick L
                self.assertFalse(a[(d1 >= 10) & (d1 <= 20) & (d2 >= 10) & (d2 <= 20)].any())

    def test_coordinate_tiles_keep_the_plain_frame(self):
        for style in ac.SETS:
            for suffix in COORDS:
                base = suffix[:2]
                d = frame_distance(EDGES[base])
                with self.subTest(tile=style + "/" + suffix):
                    a, plain = alpha(style, suffix), alpha(style, base)
                    band = d <= 43
                    np.testing.assert_array_equal(a[band], plain[band])
                    self.assertTrue(a[~band].any())


class Hatching(unittest.TestCase):
    def test_montreal(self):
        a = alpha("montreal", "bs").astype(int)
        rows, cols = np.mgrid[0:200, 0:200]
        inner = (rows >= 4) & (rows <= 195) & (cols >= 4) & (cols <= 195)
        self.assertFalse(a[~inner].any())                 # 4 px clear margin
        s = (rows + cols) % 24
        for k in range(24):                                # a function of (x + y) mod 24 alone
            self.assertEqual(len(set(a[inner & (s == k)].tolist())), 1, k)
        profile = [int(a[inner & (s == k)][0]) for k in range(24)]
        inked = [v for v in profile if v]
        self.assertEqual(len(inked), 5)                    # contiguous line, 3 opaque + 2 partial
        start = next(k for k in range(24) if profile[k] and not profile[k - 1])
        line = [profile[(start + i) % 24] for i in range(5)]
        self.assertEqual(line[1:4], [255, 255, 255])
        self.assertEqual(sorted([line[0], line[4]]), sorted([74, 179]))
        self.assertAlmostEqual(sum(line) / 255.0, 4.0, delta=0.05)
        # One line on the rising diagonal of the hatched square (x + y = 199).
        diag = a[(rows + cols == 199) & inner]
        self.assertTrue((diag == 255).all())
        share = a.sum() / 255.0 / 40000
        self.assertAlmostEqual(share, 0.15, delta=0.01)

    def test_adventurer(self):
        a = alpha("adventurer", "bs").astype(float) / 255.0
        rows, cols = np.mgrid[0:200, 0:200]
        for y in (0, 57, 100, 199):
            row = a[y]
            # Lines as runs of ink along the row: width and spacing.
            runs, x = [], 0
            while x < 200:
                if row[x] > 0:
                    x0 = x
                    while x < 200 and row[x] > 0:
                        x += 1
                    if x0 > 0 and x < 200:
                        seg = row[x0:x]
                        runs.append((seg.sum(), (seg * np.arange(x0, x)).sum() / seg.sum()))
                x += 1
            with self.subTest(row=y):
                self.assertGreaterEqual(len(runs), 5)
                for width, _ in runs:
                    self.assertAlmostEqual(width, 10.0, delta=0.3)
                centres = [c for _, c in runs]
                gaps = np.diff(centres)
                self.assertTrue(np.allclose(gaps, 200.0 / 7.0, atol=0.3), gaps)
        # A line along the tile's rising diagonal, corner to corner.
        self.assertTrue((a[rows + cols == 199] == 1.0).all())
        self.assertAlmostEqual(a.mean(), 0.35, delta=0.02)


class Figures(unittest.TestCase):
    def test_extents(self):
        for style in ac.SETS:
            tol = 0 if style == "montreal" else 2
            for kind, box in EXTENT[style].items():
                got = {}
                for colour in "wb":
                    with self.subTest(tile=style + "/" + colour + kind + "w"):
                        got[colour] = bbox(alpha(style, colour + kind + "w") > 0)
                        self.assertTrue(np.all(np.abs(np.subtract(got[colour], box)) <= tol),
                                        "extent %r, wanted %r" % (got[colour], box))
                with self.subTest(kind=style + "/" + kind):
                    pair_tol = 0 if style == "montreal" else 1
                    self.assertTrue(np.all(np.abs(np.subtract(got["w"], got["b"])) <= pair_tol))

    def test_montreal_emblems_are_point_symmetric(self):
        for colour in "wb":
            for kind in "kqrbnp":
                with self.subTest(piece=colour + kind):
                    a = alpha("montreal", colour + kind + "w")
                    np.testing.assert_array_equal(a, a[::-1, ::-1])

    def test_black_pieces_carry_more_ink(self):
        for style in ac.SETS:
            for kind in "kqrbnp":
                with self.subTest(piece=style + "/" + kind):
                    w = alpha(style, "w" + kind + "w").astype(float).sum()
                    b = alpha(style, "b" + kind + "w").astype(float).sum()
                    self.assertGreater(b, 1.2 * w)

    def test_pieces_differ_at_forty_pixels(self):
        def small(style, suffix):
            a = alpha(style, suffix).astype(float) / 255.0
            return a.reshape(40, 5, 40, 5).mean(axis=(1, 3))
        for style in ac.SETS:
            for colour in "wb":
                kinds = "kqrbnp"
                for i, k1 in enumerate(kinds):
                    for k2 in kinds[i + 1:]:
                        with self.subTest(style=style, pair=colour + k1 + "/" + colour + k2):
                            d = np.abs(small(style, colour + k1 + "w") - small(style, colour + k2 + "w"))
                            self.assertGreater(d.sum(), 60.0)


class DarkSquarePieces(unittest.TestCase):
    def test_figure_over_hatching(self):
        for style in ac.SETS:
            hatch = alpha(style, "bs").astype(int)
            erase = ERASE[style]
            for colour in "wb":
                for kind in "kqrbnp":
                    with self.subTest(tile=style + "/" + colour + kind + "b"):
                        fig = alpha(style, colour + kind + "w").astype(int)
                        dark = alpha(style, colour + kind + "b").astype(int)
                        inked = fig > 0
                        np.testing.assert_array_equal(dark[inked], fig[inked])
                        # No hatching close to the filled figure.
                        sil = filled(fig >= 128)
                        near = distance_to(sil) <= erase - 1
                        np.testing.assert_array_equal(dark[near], fig[near])
                        # None at the heart of the figure either, even where its
                        # outline has narrow openings (the rook's notches).
                        rows, cols = np.mgrid[0:200, 0:200]
                        heart = (rows - 99.5) ** 2 + (cols - 99.5) ** 2 <= 20 ** 2
                        np.testing.assert_array_equal(dark[heart], fig[heart])
                        # Untouched hatching far from it.  The silhouette taken here
                        # is a generous one: openings up to twice the erase distance
                        # wide count as closed.
                        grown = filled(distance_to(fig >= 128) <= erase + 1)
                        far = distance_to(grown) > erase + 1
                        np.testing.assert_array_equal(dark[far], hatch[far])
                        self.assertGreater(far.sum(), 500)


class Labels(unittest.TestCase):
    def glyph(self, style, suffix):
        a, plain = alpha(style, suffix), alpha(style, suffix[:2])
        return (a != plain) & (a > 0)

    def test_montreal(self):
        digits = {}
        for n in range(1, 9):
            x0, x1, y0, y1 = bbox(self.glyph("montreal", "lb_%d" % n))
            with self.subTest(digit=n):
                self.assertTrue(74 <= y0 and y1 <= 132)
                self.assertTrue(57 <= y1 - y0 + 1 <= 59)
                self.assertAlmostEqual((x0 + x1) / 2.0, 99.5, delta=1.0)
            digits[n] = (y0, y1)
        self.assertEqual(min(v[0] for v in digits.values()), 74)
        self.assertEqual(max(v[1] for v in digits.values()), 132)
        for f in "abcdefgh":
            x0, x1, y0, y1 = bbox(self.glyph("montreal", "bb_" + f))
            with self.subTest(letter=f):
                self.assertAlmostEqual((x0 + x1) / 2.0, 99.5, delta=1.0)
                if f in "bdfh":
                    self.assertEqual(y0, 73)           # ascender line
                else:
                    self.assertTrue(87 <= y0 <= 91)    # x-height line
                if f == "g":
                    self.assertEqual(y1, 148)
                elif f in "fh":
                    self.assertEqual(y1, 132)          # on the base line
                else:
                    self.assertIn(y1, (132, 133))      # round bottoms overshoot

    def test_adventurer(self):
        for n in range(1, 9):
            x0, x1, y0, y1 = bbox(self.glyph("adventurer", "lb_%d" % n))
            with self.subTest(digit=n):
                self.assertTrue(62 <= y0 <= 64 and 135 <= y1 <= 137)
                self.assertTrue(93 <= (x0 + x1) / 2.0 <= 103)
        for f in "abcdefgh":
            x0, x1, y0, y1 = bbox(self.glyph("adventurer", "bb_" + f))
            with self.subTest(letter=f):
                self.assertAlmostEqual((x0 + x1) / 2.0, 99.5, delta=1.5)
                if f in "bdfh":
                    self.assertTrue(54 <= y0 <= 59)
                else:
                    self.assertTrue(80 <= y0 <= 82)
                self.assertTrue(155 <= y1 <= 158 if f == "g" else 133 <= y1 <= 136)


if __name__ == "__main__":
    unittest.main()
