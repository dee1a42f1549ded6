"""Drawing helpers shared by both tile sets: cairo renders paths into
200 x 200 coverage masks (floats 0..1), numpy combines them."""

import math

import cairo
import numpy as np

SIZE = 200
CENTRE = 100.0  # the tile centre, between pixels 99 and 100


def render(draw, line_width=None):
    """Coverage of what draw(ctx) paints, as a SIZE x SIZE float array."""
    surf = cairo.ImageSurface(cairo.FORMAT_A8, SIZE, SIZE)
    ctx = cairo.Context(surf)
    ctx.set_antialias(cairo.ANTIALIAS_GRAY)
    ctx.set_source_rgba(0, 0, 0, 1)
    ctx.set_tolerance(0.01)
    draw(ctx)
    surf.flush()
    stride = surf.get_stride()
    buf = np.frombuffer(surf.get_data(), np.uint8).reshape(SIZE, stride)[:, :SIZE]
    return buf.astype(np.float64) / 255.0


def fill(path, even_odd=False):
    def draw(ctx):
        path(ctx)
        ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD if even_odd else cairo.FILL_RULE_WINDING)
        ctx.fill()
    return render(draw)


def stroke(path, width, cap=cairo.LINE_CAP_BUTT, join=cairo.LINE_JOIN_ROUND):
    def draw(ctx):
        path(ctx)
        ctx.set_line_width(width)
        ctx.set_line_cap(cap)
        ctx.set_line_join(join)
        ctx.stroke()
    return render(draw)


def inner_band(path, width, join=cairo.LINE_JOIN_MITER):
    """The band of the given width just inside the outline of a closed path:
    an outline stroke whose outer edge is the shape's edge."""
    def draw(ctx):
        path(ctx)
        ctx.clip()
        path(ctx)
        ctx.set_line_width(2 * width)
        ctx.set_line_join(join)
        ctx.set_miter_limit(20)
        ctx.stroke()
    return render(draw)


def union(*masks):
    out = np.zeros((SIZE, SIZE))
    for m in masks:
        out = out + m - out * m
    return out


def minus(a, b):
    return a * (1.0 - b)


# Path builders -------------------------------------------------------------

def circle(cx, cy, r):
    def path(ctx):
        ctx.new_sub_path()
        ctx.arc(cx, cy, r, 0, 2 * math.pi)
        ctx.close_path()
    return path


def polygon(points):
    def path(ctx):
        ctx.move_to(*points[0])
        for p in points[1:]:
            ctx.line_to(*p)
        ctx.close_path()
    return path


def rect(x0, y0, x1, y1):
    return polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)])


def combine(*paths):
    def path(ctx):
        for p in paths:
            p(ctx)
    return path


def transformed(path, matrix):
    """The path drawn under a cairo matrix (for rotated copies)."""
    def out(ctx):
        ctx.save()
        ctx.transform(matrix)
        path(ctx)
        ctx.restore()
    return out


def rotation_about_centre(angle):
    m = cairo.Matrix()
    m.translate(CENTRE, CENTRE)
    m.rotate(angle)
    m.translate(-CENTRE, -CENTRE)
    return m


# Morphology on the pixel grid ---------------------------------------------

def _edt_1d_sq(f):
    """Squared distance along axis 1: min over k of (i - k)^2 + f[:, k]."""
    n = f.shape[1]
    idx = np.arange(n, dtype=np.float64)
    d2 = (idx[:, None] - idx[None, :]) ** 2  # [i, k]
    out = np.empty_like(f)
    for r0 in range(0, f.shape[0], 25):
        blk = f[r0:r0 + 25]
        out[r0:r0 + 25] = np.min(blk[:, None, :] + d2[None, :, :], axis=2)
    return out


def distance_to(mask):
    """Euclidean distance from each pixel centre to the nearest pixel of mask
    (0 on the mask itself); exact, by two separable passes."""
    big = 1e12
    f = np.where(mask, 0.0, big)
    f = _edt_1d_sq(f)          # along rows
    f = _edt_1d_sq(f.T).T      # along columns
    return np.sqrt(f)


def grow(mask, passable):
    """mask grown step by step over 4-neighbours that are passable, until
    it stops changing."""
    while True:
        grown = mask.copy()
        grown[1:, :] |= mask[:-1, :]
        grown[:-1, :] |= mask[1:, :]
        grown[:, 1:] |= mask[:, :-1]
        grown[:, :-1] |= mask[:, 1:]
        grown = mask | (grown & passable)
        if np.array_equal(grown, mask):
            return mask
        mask = grown


def reach_from_border(passable):
    """The passable pixels connected to the tile border through passable
    pixels."""
    seed = np.zeros_like(passable, dtype=bool)
    seed[0, :], seed[-1, :] = passable[0, :], passable[-1, :]
    seed[:, 0], seed[:, -1] = passable[:, 0], passable[:, -1]
    return grow(seed, passable)


def fill_holes(mask):
    """The mask together with every background region not connected to the
    tile border."""
    return ~reach_from_border(~mask)


def silhouette(alpha_bytes, closing):
    """The figure together with the interior it encloses: pixels at least
    half covered, grown by closing px, enclosed holes filled, shrunk back by
    closing px.  Openings narrower than 2 * closing (a rook's notches) so
    count as closed, and the interior behind them as enclosed."""
    ink = alpha_bytes >= 128
    if closing > 0:
        grown = fill_holes(distance_to(ink) <= closing)
        ink = ink | ~(distance_to(~grown) <= closing)
    return fill_holes(ink)


def to_bytes(mask):
    return np.clip(np.floor(mask * 255.0 + 0.5), 0, 255).astype(np.uint8)


def over(top, bottom):
    """Alpha of black ink top drawn over black ink bottom (bytes)."""
    t = top.astype(np.float64) / 255.0
    b = bottom.astype(np.float64) / 255.0
    return to_bytes(t + b * (1.0 - t))


def components(mask):
    """Labels of the 8-connected components of mask (each the smallest
    pixel index in it; h * w off the mask)."""
    h, w = mask.shape
    big = h * w
    label = np.where(mask, np.arange(big).reshape(h, w), big)
    while True:
        p = np.pad(label, 1, constant_values=big)
        nb = np.minimum.reduce([p[1 + dy:1 + dy + h, 1 + dx:1 + dx + w]
                                for dy in (-1, 0, 1) for dx in (-1, 0, 1)])
        new = np.where(mask, nb, big)
        if np.array_equal(new, label):
            return label
        label = new


def on_dark_square(figure, dark, closing, erase, min_fragment):
    """The figure over the hatching, the hatching erased within erase px of
    the figure's filled silhouette, with a one-pixel soft edge.

    Stubs of hatching smaller than min_fragment pixels that lie wholly in the
    figure's recesses (within erase + 1 px of the figure grown by erase + 1
    px and filled) are erased too: they would read as specks."""
    hatch, _ = cleared_hatch(figure, dark, closing, erase, min_fragment)
    return over(figure, hatch)


def cleared_hatch(figure, dark, closing, erase, min_fragment):
    """The hatching that on_dark_square keeps, and the mask of the specks
    it erased besides the band around the silhouette."""
    sil = silhouette(figure, closing)
    d = distance_to(sil)
    keep = np.clip(d - erase, 0.0, 1.0)
    hatch = to_bytes(dark.astype(np.float64) / 255.0 * keep)

    reach = erase + 1.0
    recess = distance_to(fill_holes(distance_to(figure >= 128) <= reach)) <= reach
    label = components(hatch > 0)
    n = label.size
    size = np.bincount(label.ravel(), minlength=n + 1)
    outside = np.bincount(label.ravel(), weights=(~recess).ravel().astype(np.float64), minlength=n + 1)
    speck = (size < min_fragment) & (outside == 0)
    speck[n] = False
    specks = speck[label]
    hatch[specks] = 0
    return hatch, specks


def clip_to_box(alpha, box):
    """Zero everything outside box = (x0, x1, y0, y1), inclusive, and check
    that the ink reaches each side of it."""
    x0, x1, y0, y1 = box
    out = np.zeros_like(alpha)
    out[y0:y1 + 1, x0:x1 + 1] = alpha[y0:y1 + 1, x0:x1 + 1]
    ys, xs = np.nonzero(out)
    got = (xs.min(), xs.max(), ys.min(), ys.max())
    if got != tuple(box):
        raise AssertionError("figure extent %r, wanted %r" % (got, tuple(box)))
    return out
