"""Figurines of the "adventurer" tile set.

Six traditional, book-style chess figurines drawn from hand-made vector
outlines with pycairo.  ``render_piece(kind, black)`` returns the alpha of the
figure alone on transparency as a 200 x 200 uint8 array (rows = y from the
top, columns = x): 255 is solid ink, 0 transparent, anti-aliased edges in
between.

How a figure is built
---------------------
A figure is an ordered list of *parts*; each part is the union of one or more
closed outlines.  The parts are drawn like paper cut-outs from back to front:
every part is a white shape with a black rim of ``STROKE`` px on the inside
of its outline, covering what lies behind it.  So the outer edge of the
silhouette is exactly the outline geometry (the rim never spills outwards),
and where a front part overlaps a back one a single separating line remains.
Extra detail strokes (slits, bands, the eye of the knight, ...) are drawn on
top, clipped to the silhouette.

The white figure is that drawing.  The black figure is the silhouette filled
solid, with the inner lines of the white figure cut out as transparent lines:
the lines are taken from the white drawing inside the silhouette shrunk by
``BLACK_BORDER`` px (so that a closed black rim always remains), thinned by
``BLACK_THIN`` px on each side, except inside the figure's "skip" areas
(where small parts meet and a cut line would only leave notches), plus
optional black-only lines.

Run as a script, the module checks every figure (extent, base line, stroke
weight, open interior of the white and filled silhouette of the black
figure, white and black alike, repeatable output) and, given a file name,
writes a preview sheet at 200, 40 and 20 px:

    /usr/bin/python3 adventurer_pieces.py [PREVIEW.png]

Everything is rendered at ``SS`` times the tile size and box-filtered down,
which makes the result independent of any font or fontconfig setup.
"""

import math
import sys

import cairo
import numpy as np

SIZE = 200
SS = 4                  # supersampling factor
STROKE = 7.5            # rim and line width of the white figures, px
DETAIL = 7.0            # width of inner detail strokes, px
BLACK_BORDER = 8.5      # black rim kept around the white lines of black figures
BLACK_THIN = 0.75       # the white lines of black figures are this much thinner per side
BASE = 187.0            # lower edge of every figure: row 186 is the last inked row


# --------------------------------------------------------------------------
# path helpers (coordinates in tile pixels, y down)
# --------------------------------------------------------------------------

class Path:
    """A list of drawing operations replayed onto a cairo context."""

    def __init__(self):
        self.ops = []

    def m(self, x, y):
        self.ops.append(("m", (x, y)))
        return self

    def l(self, x, y):
        self.ops.append(("l", (x, y)))
        return self

    def c(self, x1, y1, x2, y2, x, y):
        self.ops.append(("c", (x1, y1, x2, y2, x, y)))
        return self

    def z(self):
        self.ops.append(("z", ()))
        return self

    def circle(self, cx, cy, r):
        self.ops.append(("M", ()))
        self.ops.append(("a", (cx, cy, r, 0.0, 2 * math.pi)))
        self.ops.append(("z", ()))
        return self

    def ellipse(self, cx, cy, rx, ry):
        self.ops.append(("e", (cx, cy, rx, ry)))
        return self

    def rect(self, x0, y0, x1, y1):
        return self.m(x0, y0).l(x1, y0).l(x1, y1).l(x0, y1).z()

    def rrect(self, x0, y0, x1, y1, r):
        k = 0.5523 * r
        self.m(x0 + r, y0).l(x1 - r, y0).c(x1 - r + k, y0, x1, y0 + r - k, x1, y0 + r)
        self.l(x1, y1 - r).c(x1, y1 - r + k, x1 - r + k, y1, x1 - r, y1)
        self.l(x0 + r, y1).c(x0 + r - k, y1, x0, y1 - r + k, x0, y1 - r)
        self.l(x0, y0 + r).c(x0, y0 + r - k, x0 + r - k, y0, x0 + r, y0)
        return self.z()

    def replay(self, cr):
        s = SS
        for op, a in self.ops:
            if op == "m":
                cr.move_to(a[0] * s, a[1] * s)
            elif op == "l":
                cr.line_to(a[0] * s, a[1] * s)
            elif op == "c":
                cr.curve_to(*[v * s for v in a])
            elif op == "z":
                cr.close_path()
            elif op == "M":
                cr.new_sub_path()
            elif op == "a":
                cr.arc(a[0] * s, a[1] * s, a[2] * s, a[3], a[4])
            elif op == "e":
                cx, cy, rx, ry = a
                cr.save()
                cr.translate(cx * s, cy * s)
                cr.scale(rx * s, ry * s)
                cr.new_sub_path()
                cr.arc(0.0, 0.0, 1.0, 0.0, 2 * math.pi)
                cr.close_path()
                cr.restore()


def sym(cx, start, segs):
    """Closed outline symmetric about x = cx.

    ``start`` is a point on the axis at the top, ``segs`` the left half from
    there down to a point on the axis at the bottom: items ("l", x, y) or
    ("c", x1, y1, x2, y2, x, y).  The right half is the mirror image, traced
    back up to the start."""
    p = Path().m(*start)
    pts = [start]
    for s in segs:
        if s[0] == "l":
            p.l(s[1], s[2])
        else:
            p.c(*s[1:])
        pts.append((s[-2], s[-1]))
    mx = lambda x: 2 * cx - x
    for i in range(len(segs) - 1, -1, -1):
        s = segs[i]
        px, py = pts[i]
        if s[0] == "l":
            p.l(mx(px), py)
        else:
            _, x1, y1, x2, y2, _x, _y = s
            p.c(mx(x2), y2, mx(x1), y1, mx(px), py)
    return p.z()


# --------------------------------------------------------------------------
# rasterisation
# --------------------------------------------------------------------------

def _surface():
    n = SIZE * SS
    surf = cairo.ImageSurface(cairo.FORMAT_A8, n, n)
    cr = cairo.Context(surf)
    cr.set_antialias(cairo.ANTIALIAS_GRAY)
    return surf, cr


def _array(surf):
    surf.flush()
    n = SIZE * SS
    stride = surf.get_stride()
    buf = np.frombuffer(surf.get_data(), dtype=np.uint8).reshape(n, stride)[:, :n]
    return buf.astype(np.float64) / 255.0


def fill_mask(paths):
    surf, cr = _surface()
    cr.set_fill_rule(cairo.FILL_RULE_WINDING)
    for p in paths:
        p.replay(cr)
        cr.fill()
    return _array(surf)


def stroke_mask(paths, width, cap=cairo.LINE_CAP_ROUND):
    surf, cr = _surface()
    cr.set_line_width(width * SS)
    cr.set_line_cap(cap)
    cr.set_line_join(cairo.LINE_JOIN_ROUND)
    for p in paths:
        p.replay(cr)
        cr.stroke()
    return _array(surf)


def _erode(a, radius):
    """Erode a supersampled mask by about ``radius`` tile px (octagonal
    structuring element, alternating square and cross steps)."""
    steps = int(round(radius * SS))
    out = a.copy()
    for i in range(steps):
        p = np.pad(out, 1, mode="constant", constant_values=0.0)
        m = np.minimum(np.minimum(p[1:-1, :-2], p[1:-1, 2:]),
                       np.minimum(p[:-2, 1:-1], p[2:, 1:-1]))
        if i % 2 == 1:
            m = np.minimum(m, np.minimum(np.minimum(p[:-2, :-2], p[:-2, 2:]),
                                         np.minimum(p[2:, :-2], p[2:, 2:])))
        out = np.minimum(out, m)
    return out


def _reduce(a):
    n = SIZE
    r = a.reshape(n, SS, n, SS).mean(axis=(1, 3))
    return np.clip(np.floor(r * 255.0 + 0.5), 0, 255).astype(np.uint8)


class Figure:
    def __init__(self):
        self.parts = []          # list of lists of closed Paths (back to front)
        self.details = []        # (Path, width) strokes of the white figure
        self.black_lines = []    # (Path, width, clip) extra white lines of the black figure
        self.black_skip = []     # closed Paths where no white line is cut in black

    def part(self, *paths):
        self.parts.append(list(paths))
        return self

    def detail(self, path, width=DETAIL):
        self.details.append((path, width))
        return self

    def black_line(self, path, width=DETAIL - 2 * BLACK_THIN, clip=None):
        """A white line cut only into the black figure, kept inside the
        shrunken silhouette, or inside the closed Path ``clip`` instead."""
        self.black_lines.append((path, width, clip))
        return self

    def skip(self, path):
        self.black_skip.append(path)
        return self

    def render(self, black):
        sil = np.zeros((SIZE * SS, SIZE * SS))
        ink = np.zeros_like(sil)
        for paths in self.parts:
            fills = [fill_mask([p]) for p in paths]
            bands = [stroke_mask([p], 2 * STROKE) for p in paths]
            f = np.maximum.reduce(fills)
            inner = np.maximum.reduce([fi * (1.0 - bi) for fi, bi in zip(fills, bands)])
            rim = f * (1.0 - inner)
            ink = ink * (1.0 - f) + rim
            sil = np.maximum(sil, f)
        for p, w in self.details:
            ink = np.maximum(ink, stroke_mask([p], w) * sil)
        ink = np.minimum(ink, sil)
        if not black:
            return _reduce(ink)
        core = _erode(sil, BLACK_BORDER)
        lines = _erode(ink, BLACK_THIN) * core
        if self.black_skip:
            lines = lines * (1.0 - fill_mask(self.black_skip))
        for p, w, clip in self.black_lines:
            area = core if clip is None else sil * fill_mask([clip])
            lines = np.maximum(lines, stroke_mask([p], w) * area)
        return _reduce(sil * (1.0 - lines))


# --------------------------------------------------------------------------
# the six figures
# --------------------------------------------------------------------------

def _pawn():
    cx = 100.5                       # columns 41..159
    f = Figure()
    body = sym(cx, (cx, 76.0), [
        ("l", 79.0, 76.0),
        ("c", 78.0, 118.0, 64.0, 146.0, 46.0, 162.0),
        ("c", 42.5, 165.0, 41.0, 167.0, 41.0, 171.0),
        ("l", 41.0, BASE),
        ("l", cx, BASE),
    ])
    f.part(body)
    f.part(Path().rrect(cx - 34.0, 63.5, cx + 34.0, 87.0, 10.0))
    f.part(Path().circle(cx, 46.0, 25.0))
    f.detail(Path().m(41.0, 170.0).l(160.0, 170.0))
    f.skip(Path().rect(0.0, 0.0, 200.0, 96.0))
    return f


def _rook():
    cx = 100.0                       # columns 45..154
    L, R = 45.0, 155.0
    f = Figure()
    body = sym(cx, (cx, 76.0), [
        ("l", 61.0, 76.0),
        ("l", 63.0, 144.0),
        ("c", 59.0, 151.0, 53.0, 156.0, 47.0, 158.0),
        ("l", L, 160.0),
        ("l", L, BASE),
        ("l", cx, BASE),
    ])
    f.part(body)
    # the corbel that carries the battlement over the tower
    f.part(sym(cx, (cx, 56.0), [("l", 48.0, 56.0), ("l", 48.0, 64.0), ("l", 61.0, 84.0),
                                ("l", cx, 84.0)]))
    # three merlons standing behind the band of the battlement
    t, cren, merlon = 13.0, 33.0, 28.0
    mid = (R - L - merlon) / 2.0
    f.part(Path().rect(L, t, L + merlon, cren + 8.0),
           Path().rect(L + mid, t, R - mid, cren + 8.0),
           Path().rect(R - merlon, t, R, cren + 8.0))
    f.part(Path().rect(L, cren, R, 64.0))
    f.skip(Path().rect(0.0, 0.0, 200.0, 52.0))
    f.detail(Path().m(40.0, 160.0).l(160.0, 160.0))
    f.detail(Path().m(40.0, 172.0).l(160.0, 172.0))
    return f


def _bezier(p0, p1, p2, p3, n):
    """n + 1 points along a cubic Bezier curve."""
    out = []
    for i in range(n + 1):
        t = i / n
        u = 1.0 - t
        out.append((u * u * u * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t * t * t * p3[0],
                    u * u * u * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t * t * t * p3[1]))
    return out


def _king():
    cx = 100.0                       # columns 12..187
    f = Figure()
    # two arches, then the crown band and the base in front of them
    crown = sym(cx, (cx, 74.0), [
        ("c", 92.0, 62.0, 78.0, 56.0, 58.0, 56.0),
        ("c", 32.0, 56.0, 12.0, 74.0, 12.0, 100.0),
        ("c", 12.0, 116.0, 24.0, 128.0, 38.0, 136.0),
        ("l", 42.0, 150.0),
        ("l", cx, 150.0),
    ])
    f.part(crown)
    f.part(sym(cx, (cx, 134.0), [("l", 35.5, 134.0), ("l", 41.3, 170.0), ("l", cx, 170.0)]))
    f.part(Path().rrect(30.0, 158.0, 170.0, BASE, 6.0))
    f.part(Path().circle(cx, 66.0, 15.0))
    # the cross: a square split by its diagonals into four flaring arms
    h, top = 18.0, 16.0
    x0, x1, y1 = cx - h, cx + h, top + 2 * h
    f.part(Path().rect(x0, top, x1, y1))
    f.detail(Path().m(cx, 76.0).l(cx, 136.0))
    diag = Path().m(x0, top).l(x1, y1).m(x1, top).l(x0, y1)
    f.detail(diag, 5.0)
    f.skip(Path().rect(0.0, 0.0, 200.0, 84.0))
    f.black_line(diag, 4.5, clip=Path().rect(x0 + 3.0, top + 3.0, x1 - 3.0, y1 - 3.0))
    return f


def _queen():
    cx = 100.0                       # columns 16..183
    f = Figure()
    crown = sym(cx, (cx, 44.0), [
        ("c", 92.0, 70.0, 86.0, 92.0, 83.0, 106.0),
        ("c", 82.0, 110.0, 80.0, 110.0, 79.0, 106.0),
        ("c", 74.0, 86.0, 68.0, 68.0, 62.0, 52.0),
        ("c", 56.0, 72.0, 50.0, 92.0, 47.0, 110.0),
        ("c", 46.0, 114.0, 44.0, 114.0, 43.0, 110.0),
        ("c", 38.0, 94.0, 32.0, 80.0, 26.0, 68.0),
        ("c", 32.0, 96.0, 40.0, 120.0, 44.0, 140.0),
        ("l", 46.0, 150.0),
        ("l", cx, 150.0),
    ])
    f.part(crown)
    f.part(sym(cx, (cx, 132.0), [("l", 43.0, 132.0), ("l", 46.8, 170.0), ("l", cx, 170.0)]))
    f.part(Path().rrect(34.0, 158.0, 166.0, BASE, 6.0))
    for x, y in ((26.0, 66.0), (62.0, 50.0), (100.0, 42.0), (138.0, 50.0), (174.0, 66.0)):
        f.part(Path().circle(x, y, 10.0))
    return f


def _bishop():
    cx = 100.0                       # columns 31..168
    f = Figure()
    body = sym(cx, (cx, 112.0), [
        ("l", 74.0, 112.0),
        ("c", 72.0, 138.0, 60.0, 156.0, 42.0, 168.0),
        ("l", 42.0, 176.0),
        ("l", cx, 176.0),
    ])
    f.part(body)
    f.part(Path().rrect(31.0, 164.0, 169.0, BASE, 8.0))
    f.part(Path().rrect(62.0, 106.0, 138.0, 126.0, 10.0))
    mitre = sym(cx, (cx, 30.0), [
        ("c", 80.0, 38.0, 64.0, 62.0, 64.0, 84.0),
        ("c", 64.0, 100.0, 72.0, 108.0, 80.0, 114.0),
        ("l", cx, 114.0),
    ])
    f.part(mitre)
    f.part(Path().circle(cx, 25.0, 10.0))
    f.detail(Path().m(118.0, 56.0).l(92.0, 86.0))
    return f


def _resample(points, n):
    """n + 1 points evenly spaced by arc length along a polyline."""
    d = [0.0]
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        d.append(d[-1] + math.hypot(x1 - x0, y1 - y0))
    out, j = [], 0
    for i in range(n + 1):
        s = d[-1] * i / n
        while j < len(d) - 2 and d[j + 1] < s:
            j += 1
        t = (s - d[j]) / (d[j + 1] - d[j])
        out.append((points[j][0] + t * (points[j + 1][0] - points[j][0]),
                    points[j][1] + t * (points[j + 1][1] - points[j][1])))
    return out


def _serrate(path, points, depth, lean):
    """Continue ``path`` along ``points`` with a saw-tooth edge, one tooth
    between each pair of neighbouring points.  The tip stands ``depth`` px to
    the left of the direction of travel and is moved forwards by ``lean`` (a
    fraction of the tooth), so the teeth comb back like tufts of hair: a
    slightly rounded leading edge out to the tip, a straight one back in."""
    for (px, py), (x, y) in zip(points, points[1:]):
        dx, dy = x - px, y - py
        n = math.hypot(dx, dy)
        nx, ny = dy / n, -dx / n
        t = 0.5 + lean
        tx, ty = px + dx * t + nx * depth, py + dy * t + ny * depth
        bulge = 0.25 * depth
        path.c(px + 0.3 * (tx - px) + nx * bulge, py + 0.3 * (ty - py) + ny * bulge,
               px + 0.7 * (tx - px) + nx * bulge, py + 0.7 * (ty - py) + ny * bulge, tx, ty)
        path.l(x, y)
    return path


def _knight():
    f = Figure()
    head = (Path().m(60.0, 168.0)
            # chest and front of the neck up to the throat
            .c(62.0, 160.0, 68.0, 154.0, 78.0, 146.0)
            .c(90.0, 136.0, 95.0, 124.0, 93.0, 112.0)
            # underside of the jaw, chin, muzzle
            .c(84.0, 122.0, 70.0, 130.0, 56.0, 130.0)
            .c(42.0, 130.0, 30.0, 126.0, 24.0, 118.0)
            .c(19.0, 110.0, 20.0, 100.0, 26.0, 94.0)
            # face and brow
            .c(34.0, 80.0, 52.0, 58.0, 72.0, 48.0)
            .c(76.0, 46.0, 80.0, 40.0, 84.0, 34.0)
            # ear
            .c(88.0, 30.0, 92.0, 26.0, 96.0, 22.0)
            .c(100.0, 30.0, 102.0, 36.0, 104.0, 44.0))
    back = _resample(_bezier((104.0, 44.0), (148.0, 40.0), (176.0, 96.0), (170.0, 166.0), 200), 9)
    # the mane: saw teeth along the back of the neck, the tufts hanging down
    _serrate(head, back, 10.0, 0.2)
    head.l(170.0, 176.0).l(60.0, 176.0).z()
    f.part(head)
    f.part(Path().rrect(46.0, 166.0, 181.0, BASE, 6.0))
    # inner edge of the mane
    f.detail(Path().m(106.0, 52.0).c(134.0, 54.0, 158.0, 100.0, 154.0, 160.0))
    # eye, nostril, mouth, cheek
    f.detail(Path().ellipse(72.0, 64.0, 5.5, 4.0), 5.5)
    f.detail(Path().m(28.0, 106.0).c(32.0, 101.0, 37.0, 101.0, 40.0, 104.0), 5.0)
    f.detail(Path().m(93.0, 106.0).c(86.0, 94.0, 74.0, 90.0, 64.0, 94.0), 5.5)
    f.detail(Path().m(23.0, 113.0).c(30.0, 115.0, 38.0, 116.0, 46.0, 113.0), 5.0)
    return f


_FIGURES = {"k": _king, "q": _queen, "r": _rook, "b": _bishop, "n": _knight, "p": _pawn}


def _build(kind):
    if kind not in _FIGURES:
        raise ValueError("unknown piece kind %r" % (kind,))
    return _FIGURES[kind]()


_cache = {}


def render_piece(kind: str, black: bool) -> np.ndarray:
    """Alpha of the figure `kind` ("k", "q", "r", "b", "n", "p"), black or
    white, alone on transparency: a 200 x 200 uint8 array."""
    key = (kind, bool(black))
    if key not in _cache:
        _cache[key] = _build(kind).render(bool(black))
    return _cache[key].copy()


# --------------------------------------------------------------------------
# self-check and preview
# --------------------------------------------------------------------------

EXTENTS = {  # kind: (first column, last column, first row, last row)
    "k": (12, 187, 16, 186),
    "q": (16, 183, 32, 186),
    "r": (45, 154, 13, 186),
    "b": (31, 168, 15, 186),
    "n": (20, 180, 22, 186),
    "p": (41, 159, 21, 186),
}


def extent(a):
    ys, xs = np.nonzero(a)
    return int(xs.min()), int(xs.max()), int(ys.min()), int(ys.max())


def enclosed(a):
    """Pixels below half ink that cannot be reached from the tile border
    without crossing ink: the interior that a closed outline encloses."""
    free = a < 128
    reach = np.zeros_like(free)
    reach[0, :], reach[-1, :], reach[:, 0], reach[:, -1] = free[0, :], free[-1, :], free[:, 0], free[:, -1]
    while True:
        p = np.pad(reach, 1)
        grown = (reach | p[:-2, 1:-1] | p[2:, 1:-1] | p[1:-1, :-2] | p[1:-1, 2:]) & free
        if np.array_equal(grown, reach):
            return free & ~reach
        reach = grown


def run_lengths(a):
    """Lengths of the horizontal and vertical runs of at least half ink."""
    out = []
    for m in ((a >= 128), (a >= 128).T):
        for row in m:
            d = np.diff(np.concatenate(([0], row.astype(np.int8), [0])))
            out.extend((np.nonzero(d == -1)[0] - np.nonzero(d == 1)[0]).tolist())
    return np.array(out)


def _preview(path, kinds):
    from PIL import Image
    tiles = []
    for black in (False, True):
        for k in kinds:
            a = render_piece(k, black)
            tiles.append(Image.fromarray(255 - a, "L"))
    n = len(kinds)
    sheet = Image.new("L", (n * 200 + 20, 2 * 200 + 2 * 60 + 40), 255)
    for i, t in enumerate(tiles):
        col, row = i % n, i // n
        sheet.paste(t, (col * 200 + 10, row * 200))
        for j, s in enumerate((40, 20)):
            small = t.reduce(200 // s)
            sheet.paste(small, (col * 200 + 10 + j * 60, 400 + row * 60 + 10))
    sheet.save(path)


def _selfcheck(kinds):
    import hashlib
    problems = []
    for k in kinds:
        ext, shape = {}, {}
        for black in (False, True):
            name = ("b" if black else "w") + k
            a = render_piece(k, black)
            if a.shape != (SIZE, SIZE) or a.dtype != np.uint8:
                problems.append("%s: bad array %s %s" % (name, a.shape, a.dtype))
                continue
            if not np.array_equal(a, _build(k).render(black)):
                problems.append("%s: two renderings differ" % name)
            e = extent(a)
            ext[black] = e
            if e[3] != 186:
                problems.append("%s: lowest inked row %d, not 186" % (name, e[3]))
            if any(abs(g - w) > 1 for g, w in zip(e, EXTENTS[k])):
                problems.append("%s: extent %s, want %s" % (name, e, EXTENTS[k]))
            if a.max() != 255 or not np.any((a > 0) & (a < 255)):
                problems.append("%s: no solid ink or no anti-aliased edge" % name)
            # silhouette = ink plus what it encloses
            inner = enclosed(a)
            shape[black] = (a >= 128) | inner
            area = np.count_nonzero(shape[black])
            share = np.count_nonzero(inner) / area
            if not black and share < 0.35:
                problems.append("%s: only %.0f%% of the silhouette is open interior" % (name, 100 * share))
            if black and share > 0.2:
                problems.append("%s: %.0f%% of the silhouette is not filled" % (name, 100 * share))
            if not black:
                runs = run_lengths(a)
                typical = float(np.median(runs))
                if not 6 <= typical <= 9:
                    problems.append("%s: typical stroke %.1f px" % (name, typical))
            print("%s extent %s  open interior %4.1f%%  sha256 %s" % (
                name, e, 100 * share, hashlib.sha256(a.tobytes()).hexdigest()[:16]))
        if len(ext) == 2 and any(abs(a - b) > 1 for a, b in zip(ext[False], ext[True])):
            problems.append("%s: white %s and black %s extents differ" % (k, ext[False], ext[True]))
        if len(shape) == 2:
            differ = np.count_nonzero(shape[False] ^ shape[True])
            if differ > 0.005 * np.count_nonzero(shape[False]):
                problems.append("%s: white and black silhouettes differ in %d pixels" % (k, differ))
    return problems


if __name__ == "__main__":
    kinds = "kqrbnp"
    probs = _selfcheck(kinds)
    if len(sys.argv) > 1:
        _preview(sys.argv[1], kinds)
    for p in probs:
        print("FAIL:", p)
    sys.exit(1 if probs else 0)
