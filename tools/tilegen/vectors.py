"""The vector form of a tile set: the same artwork as the PNG tiles, as
paths, for the SVG and PDF writers of the diagram.

Frame lines, hatching and coordinate glyphs are written from the geometry
they are drawn from (the glyphs' quadratic outlines as exact cubics).  The
figures are composed from coverage masks, so their outlines are traced from
the figure's own coverage: the contour at half coverage, through the pixel
centres, simplified within a small tolerance.  The filled silhouette (the
figure with the interior it encloses) and the enclosed region that the
annotated diagrams fill white are traced the same way.

The text form, one record a line:

    fenvista-vector 1 <set> <tile size>
    band <width>            the cleared band around a figure on a dark square
    tile <suffix>           starts a tile; its layers follow in drawing order
    over <suffix>           draws an earlier tile
    ink nonzero|evenodd     black ink, filled with that rule; the paths follow
    silhouette              the filled silhouette (evenodd), the figure with the
                            interior it encloses as the dark-square tiles
                            erase the hatching around it; not drawn itself
    interior                the region the outline encloses (evenodd) as the
                            annotated diagrams fill it white under the
                            figure; not drawn itself
    clear <suffix>          erases the silhouette of that tile and a band of
                            <width> around it (a stroke 2 * width wide), and
                            the areas of the paths that follow (stubs of
                            hatching too small to keep)
    M x y L x y C x1 y1 x2 y2 x y Z
                            one closed sub-path of the current layer

Coordinates are in tile pixels (y down), integers or one decimal.
"""

import math

import numpy as np

import canvas as cv
import labels

HEADER = "fenvista-vector 1"
# Outlines traced from coverage are simplified to within this distance.
TOLERANCE = 0.2
BAND_SHIFT = 0.3


def num(v):
    """v rounded to one decimal, without a trailing zero or point."""
    t = int(math.floor(v * 10.0 + 0.5))
    sign = "-" if t < 0 else ""
    t = abs(t)
    return sign + (str(t // 10) if t % 10 == 0 else "%d.%d" % (t // 10, t % 10))


def polygon_text(points):
    out = []
    last = None
    for i, (x, y) in enumerate(points):
        p = (num(x), num(y))
        if p == last:
            continue
        out.append(("M" if i == 0 else "L") + p[0] + " " + p[1])
        last = p
    return "".join(out) + "Z"


# Contours of a coverage field ----------------------------------------------

def contours(field, level=0.5):
    """Closed polygons where field (samples at the pixel centres) crosses
    level; the side above level lies on the left in y-down coordinates.
    Saddles are split by the mean of the four samples."""
    f = np.pad(np.asarray(field, np.float64), 1, constant_values=0.0)
    inside = f > level
    h, w = f.shape
    code = (inside[:-1, :-1].astype(np.int32) | inside[:-1, 1:] << 1
            | inside[1:, 1:] << 2 | inside[1:, :-1] << 3)

    def point(edge):
        kind, i, j = edge
        if kind == "h":   # between (i, j) and (i, j + 1)
            a, b = f[i, j], f[i, j + 1]
            return (j + (level - a) / (b - a) - 0.5, i - 0.5)
        a, b = f[i, j], f[i + 1, j]  # between (i, j) and (i + 1, j)
        return (j - 0.5, i + (level - a) / (b - a) - 0.5)

    nxt = {}
    for i, j in zip(*np.nonzero((code != 0) & (code != 15))):
        i, j = int(i), int(j)
        corners = [inside[i, j], inside[i, j + 1], inside[i + 1, j + 1], inside[i + 1, j]]
        # The cell's sides clockwise (y down): top, right, bottom, left;
        # side k runs from corner k to corner k + 1.
        sides = [("h", i, j), ("v", i, j + 1), ("h", i + 1, j), ("v", i, j)]
        enter = [k for k in range(4) if not corners[k] and corners[(k + 1) % 4]]
        leave = [k for k in range(4) if corners[k] and not corners[(k + 1) % 4]]
        saddle_joined = len(enter) == 2 and np.mean(f[i:i + 2, j:j + 2]) > level
        for k in enter:
            if saddle_joined:
                # The inside corners are joined: run back round the
                # outside corner to the previous leaving side.
                m = next(m for m in ((k - d) % 4 for d in range(1, 4)) if m in leave)
            else:
                m = next(m for m in ((k + d) % 4 for d in range(1, 4)) if m in leave)
            nxt[sides[k]] = sides[m]
    polys = []
    seen = set()
    for start in sorted(nxt):
        if start in seen:
            continue
        poly, e = [], start
        while e not in seen:
            seen.add(e)
            poly.append(point(e))
            e = nxt[e]
        polys.append(poly)
    return polys


def _simplify_open(pts, tol):
    keep = [False] * len(pts)
    keep[0] = keep[-1] = True
    stack = [(0, len(pts) - 1)]
    while stack:
        a, b = stack.pop()
        if b - a < 2:
            continue
        ax, ay = pts[a]
        bx, by = pts[b]
        dx, dy = bx - ax, by - ay
        length = math.hypot(dx, dy)
        best, at = -1.0, a
        for k in range(a + 1, b):
            px, py = pts[k]
            if length == 0.0:
                d = math.hypot(px - ax, py - ay)
            else:
                d = abs(dx * (py - ay) - dy * (px - ax)) / length
            if d > best:
                best, at = d, k
        if best > tol:
            keep[at] = True
            stack += [(a, at), (at, b)]
    return [p for p, k in zip(pts, keep) if k]


def simplify(poly, tol=TOLERANCE):
    """Douglas-Peucker on a closed polygon, split at its first point and
    the point farthest from it."""
    if len(poly) < 4:
        return poly
    x0, y0 = poly[0]
    far = max(range(len(poly)), key=lambda k: (poly[k][0] - x0) ** 2 + (poly[k][1] - y0) ** 2)
    first = _simplify_open(poly[:far + 1], tol)
    second = _simplify_open(poly[far:] + [poly[0]], tol)
    return first[:-1] + second[:-1]


def traced(field):
    return [polygon_text(simplify(p)) for p in contours(field) if len(p) >= 3]


def speck_paths(specks):
    """Outlines of the erased specks of hatching, a pixel beyond them so
    that their soft edges go too."""
    grown = cv.distance_to(specks) <= 1.0
    return traced(grown.astype(np.float64))


# The probe disc of the diagram's enclosed region and the least disc a
# chamber holds (diagram/piece_art.cpp, kProbe and kChamber).
PROBE = 10
CHAMBER = 24


def enclosed(alpha):
    """The region the figure's outline encloses, by the rule the annotated
    diagrams derive it with from the light-square tile: ink is at least
    half opaque; enclosed is what the transparent surroundings do not reach
    from the border, and the chambers wide enough for a disc of radius
    CHAMBER that a disc of radius PROBE cannot get to from the border, with
    what the probe never sweeps there, but only what discs of radius PROBE
    within the chamber cover: the gaps themselves stay outside."""
    m = PROBE + 1
    ink = np.pad(alpha >= 128, m, constant_values=False)
    outside = cv.reach_from_border(~ink)
    to_ink = np.round(cv.distance_to(ink) ** 2)
    probed = cv.reach_from_border(to_ink > PROBE * PROBE)
    unswept = np.round(cv.distance_to(probed) ** 2) > PROBE * PROBE
    chamber = cv.grow((to_ink > CHAMBER * CHAMBER) & ~probed & outside, outside & ~ink & unswept)
    core = np.round(cv.distance_to(~chamber) ** 2) > PROBE * PROBE
    chamber &= np.round(cv.distance_to(core) ** 2) <= PROBE * PROBE
    return (~outside | chamber)[m:-m, m:-m]


def filled_field(alpha, region):
    """A filled figure as a coverage field: the figure's own coverage on its
    outer edge, full coverage over the rest of region."""
    cov = alpha.astype(np.float64) / 255.0
    return np.where(region, np.maximum(cov, np.where(alpha >= 128, 0.0, 1.0)), cov)


# Exact geometry ---------------------------------------------------------

def rect_text(x0, y0, x1, y1):
    return polygon_text([(x0, y0), (x1, y0), (x1, y1), (x0, y1)])


def side_rect(side, span, other=None, other_span=(0.0, 200.0)):
    """The rectangle at distances span from one side of the tile (and, for
    corners, other_span from the other side)."""
    box = {"x": (0.0, 200.0), "y": (0.0, 200.0)}
    for s, (lo, hi) in ((side, span), (other, other_span)):
        if s is None:
            continue
        axis = "y" if s in ("top", "bottom") else "x"
        box[axis] = (lo, hi) if s in ("top", "left") else (200.0 - hi, 200.0 - lo)
    return rect_text(box["x"][0], box["y"][0], box["x"][1], box["y"][1])


def frame_paths(sides, thin, thick, band):
    if len(sides) == 1:
        return [side_rect(sides[0], thin), side_rect(sides[0], thick)]
    a, b = sides
    return [side_rect(a, thick, b, (0.0, band)), side_rect(b, thick, a, (0.0, band)),
            side_rect(a, thin, b, thin)]


def clip_polygon(points, x0, y0, x1, y1):
    """Sutherland-Hodgman clipping of a convex polygon to a box."""
    def clip(pts, inside, cross):
        out = []
        for k, p in enumerate(pts):
            q = pts[k - 1]
            if inside(p):
                if not inside(q):
                    out.append(cross(q, p))
                out.append(p)
            elif inside(q):
                out.append(cross(q, p))
        return out

    def at_x(x):
        return lambda q, p: (x, q[1] + (p[1] - q[1]) * (x - q[0]) / (p[0] - q[0]))

    def at_y(y):
        return lambda q, p: (q[0] + (p[0] - q[0]) * (y - q[1]) / (p[1] - q[1]), y)

    pts = clip(points, lambda p: p[0] >= x0, at_x(x0))
    pts = clip(pts, lambda p: p[0] <= x1, at_x(x1))
    pts = clip(pts, lambda p: p[1] >= y0, at_y(y0))
    return clip(pts, lambda p: p[1] <= y1, at_y(y1))


def hatch_paths(bands, box):
    """Bands lo <= x + y <= hi, clipped to box (x0, y0, x1, y1)."""
    out = []
    for lo, hi in bands:
        quad = [(lo + 10.0, -10.0), (hi + 10.0, -10.0), (hi - 210.0, 210.0), (lo - 210.0, 210.0)]
        pts = clip_polygon(quad, *box)
        if len(pts) >= 3:
            out.append(polygon_text(pts))
    return out


def glyph_paths(style, ch):
    """The label's outline as the coordinate tiles draw it."""
    from ttfglyph import glyph_path

    class Recorder:
        def __init__(self):
            self.parts, self.cur = [], []

        def move_to(self, x, y):
            self.cur = ["M%s %s" % (num(x), num(y))]

        def line_to(self, x, y):
            self.cur.append("L%s %s" % (num(x), num(y)))

        def curve_to(self, *c):
            self.cur.append("C" + " ".join(num(v) for v in c))

        def close_path(self):
            self.parts.append("".join(self.cur) + "Z")

    contours_, scale, baseline, shift = labels.glyph_outline(style, ch)
    rec = Recorder()
    glyph_path(rec, contours_, scale, shift, baseline)
    return rec.parts


# The whole set ---------------------------------------------------------------

def set_text(style, mod, tiles, frames):
    """The vector form of a set: tiles as draw_set made them, frames the
    frame tiles' names with the board sides they touch."""
    # The hatching is erased within ERASE px of the silhouette's pixels
    # (canvas.silhouette); the traced outline of the enclosed region runs
    # about BAND_SHIFT px inside their edge.
    lines = ["%s %s 200" % (HEADER, style), "band " + num(mod.ERASE + BAND_SHIFT)]

    def tile(suffix, *layers):
        lines.append("tile " + suffix)
        for layer in layers:
            if isinstance(layer, str):
                lines.append(layer)
            else:
                lines.extend(layer)

    for name, sides in frames.items():
        tile(name, "ink nonzero", frame_paths(sides, *mod.FRAME_SPANS))
    tile("ws")
    tile("bs", "ink nonzero", hatch_paths(mod.HATCH_BANDS, mod.HATCH_BOX))
    for kind in "kqrbnp":
        for colour in "wb":
            fig = tiles[colour + kind + "w"]
            name = colour + kind + "w"
            tile(name, "silhouette", traced(filled_field(fig, cv.silhouette(fig, mod.CLOSING))),
                 "interior", traced(filled_field(fig, enclosed(fig))),
                 "ink evenodd", traced(fig.astype(np.float64) / 255.0))
            _, specks = cv.cleared_hatch(fig, tiles["bs"], mod.CLOSING, mod.ERASE, mod.MIN_FRAGMENT)
            tile(colour + kind + "b", "over bs", "clear " + name, speck_paths(specks), "over " + name)
    for ch in "12345678abcdefgh":
        base = "lb" if ch.isdigit() else "bb"
        tile(base + "_" + ch, "over " + base, "ink nonzero", glyph_paths(style, ch))
    return "\n".join(lines) + "\n"
