"""The montreal set: flat, point-symmetric emblems drawn with uniform 8 px
strokes, crisp frame lines, and a fine 45-degree hatching."""

import math

import numpy as np

import canvas as cv
from canvas import CENTRE as C

STROKE = 8.0

# Figure extents, columns x rows, inclusive.
EXTENT = {
    "k": (12, 187, 12, 187),
    "q": (8, 191, 8, 191),
    "r": (28, 171, 28, 171),
    "b": (32, 167, 12, 187),
    "n": (32, 167, 8, 191),
    "p": (56, 143, 56, 143),
}

# Frame ------------------------------------------------------------------

THIN = (0, 7)    # distances from the board side, inclusive
THICK = (20, 35)
BAND = 36


def _in(d, span):
    return (d >= span[0]) & (d <= span[1])


def frame_tile(board_sides):
    """board_sides: the sides ('top', 'bottom', 'left', 'right') that touch
    the board; one for an edge tile, two for a corner tile."""
    rows, cols = np.mgrid[0:200, 0:200]
    dist = {"top": rows, "bottom": 199 - rows, "left": cols, "right": 199 - cols}
    if len(board_sides) == 1:
        d = dist[board_sides[0]]
        ink = _in(d, THIN) | _in(d, THICK)
    else:
        a, b = (dist[s] for s in board_sides)
        ink = ((_in(a, THICK) & (b < BAND)) | (_in(b, THICK) & (a < BAND))
               | (_in(a, THIN) & _in(b, THIN)))
    return np.where(ink, 255, 0).astype(np.uint8)


# Dark square --------------------------------------------------------------

HATCH_PERIOD = 24
# Alpha across one hatching line along a row: an opaque core with one partly
# covered pixel on each side, 4 px of ink in all.
HATCH_PROFILE = (74, 255, 255, 255, 179)
# x + y of the first pixel of a line; with this the line through
# x + y = 197 .. 201 lies on the rising diagonal of the hatched square.
HATCH_PHASE = 197 % HATCH_PERIOD
MARGIN = 4


def dark_square():
    rows, cols = np.mgrid[0:200, 0:200]
    k = (rows + cols - HATCH_PHASE) % HATCH_PERIOD
    profile = np.zeros(HATCH_PERIOD, np.uint8)
    profile[:len(HATCH_PROFILE)] = HATCH_PROFILE
    alpha = profile[k]
    inside = ((rows >= MARGIN) & (rows < 200 - MARGIN) & (cols >= MARGIN) & (cols < 200 - MARGIN))
    return np.where(inside, alpha, 0).astype(np.uint8)


# Emblems ----------------------------------------------------------------------
#
# An emblem is a stack of layers drawn back to front.  Each layer is a closed
# shape.  White: the shape hides what lies behind it and shows an 8 px band
# inside its edge.  Black: the shape is filled, and where its edge band lies
# over the layers behind it the band is left open, an 8 px gap that keeps the
# parts apart.  A layer may add detail: lines inked on white pieces, and
# lines cut open on black ones.


class Layer:
    def __init__(self, path, white_detail=None, black_cut=None, solid=False, gap=True):
        self.path = path
        self.white_detail = white_detail
        self.black_cut = black_cut
        self.solid = solid  # white: filled, not outlined (small balls)
        self.gap = gap      # black: kept apart from the layers behind


def emblem(layers, black):
    alpha = np.zeros((200, 200))
    behind = np.zeros((200, 200))
    for layer in layers:
        # The layer is opaque paint: it replaces what lies behind it within
        # its own coverage f, and its ink lies inside f.
        f = cv.fill(layer.path)
        band = cv.inner_band(layer.path, STROKE)
        if black:
            ink = f - band * behind if layer.gap else f
        else:
            ink = f if layer.solid else band
        alpha = np.clip(alpha * (1.0 - f) + np.minimum(ink, f), 0.0, 1.0)
        if black and layer.black_cut is not None:
            alpha = cv.minus(alpha, layer.black_cut())
        if not black and layer.white_detail is not None:
            alpha = cv.union(alpha, layer.white_detail())
        behind = cv.union(behind, f)
    return alpha


def ring(r_mid, width=STROKE):
    return lambda: cv.stroke(cv.circle(C, C, r_mid), width)


def point_symmetric(path):
    return cv.combine(path, cv.transformed(path, cv.rotation_about_centre(math.pi)))


def rotations(path, n):
    return [cv.transformed(path, cv.rotation_about_centre(2 * math.pi * i / n)) for i in range(n)]


def pawn(black):
    layers = [Layer(cv.circle(C, C, 44),
                    white_detail=ring(24),
                    black_cut=ring(32))]
    return emblem(layers, black)


ROOK_NOTCH = 14.0


def rook(black):
    half = ROOK_NOTCH / 2
    r_out = math.hypot(72.0, half)  # the cut corners reach columns 28 and 171

    def slots(depth):
        def draw(ctx):
            for i in range(4):
                ctx.save()
                ctx.transform(cv.rotation_about_centre(i * math.pi / 2))
                ctx.rectangle(C - half, C - r_out - 1, 2 * half, depth + 1)
                ctx.restore()
            ctx.fill()
        return cv.render(draw)

    if black:
        return cv.minus(cv.fill(cv.circle(C, C, r_out)), slots(24))
    return cv.minus(cv.inner_band(cv.circle(C, C, r_out), STROKE), slots(STROKE + 2))


def king(black):
    arm = 16.0
    reach = 88.0
    cross = cv.polygon([
        (C - arm, C - reach), (C + arm, C - reach), (C + arm, C - arm), (C + reach, C - arm),
        (C + reach, C + arm), (C + arm, C + arm), (C + arm, C + reach), (C - arm, C + reach),
        (C - arm, C + arm), (C - reach, C + arm), (C - reach, C - arm), (C - arm, C - arm)])

    def petal(ctx):
        # A teardrop on the lower-right diagonal: a round lobe joined to the
        # centre by two tangents.
        d, r = 76.0, 34.0
        cx = cy = C + d / math.sqrt(2)
        a = math.asin(r / d)
        ang = math.pi / 4
        ctx.move_to(C, C)
        t1 = ang - a
        ctx.line_to(C + d * math.cos(a) * math.cos(t1), C + d * math.cos(a) * math.sin(t1))
        ctx.arc(cx, cy, r, t1 - math.pi / 2, ang + a + math.pi / 2)
        ctx.close_path()

    petals = [Layer(p) for p in rotations(petal, 4)]
    centre = Layer(cv.circle(C, C, 32),
                   white_detail=lambda: cv.fill(cv.circle(C, C, 10)),
                   black_cut=ring(17))
    return emblem(petals + [Layer(cross), centre], black)


def queen(black):
    ball_r, ball_d, spoke_half = 16.0, 92.0 - 16.0, 12.0
    spoke = cv.polygon([(C - spoke_half, C), (C + spoke_half, C),
                        (C + spoke_half, C - ball_d), (C - spoke_half, C - ball_d)])
    ball = cv.circle(C, C - ball_d, ball_r)
    layers = [Layer(p, gap=False) for p in rotations(spoke, 8)]
    layers += [Layer(p, gap=False) for p in rotations(ball, 8)]
    layers.append(Layer(cv.circle(C, C, 44),
                        white_detail=lambda: cv.fill(cv.circle(C, C, 14)),
                        black_cut=ring(24)))
    return emblem(layers, black)


def bishop(black):
    top, bottom, left, right = 30.0, 170.0, 32.0, 168.0
    diamond = cv.polygon([(C, top), (right, C), (C, bottom), (left, C)])

    def s_path(ctx):
        # An S from the upper left flank to the lower right one, point
        # symmetric about the centre.
        ctx.move_to(C + 16, C - 50)
        ctx.curve_to(C - 26, C - 52, C - 34, C - 18, C, C)
        ctx.curve_to(C + 34, C + 18, C + 26, C + 52, C - 16, C + 50)

    s_line = lambda: cv.stroke(s_path, STROKE, cap=1)
    balls = [Layer(cv.circle(C, 22.0, 10.0), solid=True),
             Layer(cv.circle(C, 178.0, 10.0), solid=True)]
    layers = [Layer(diamond, white_detail=s_line, black_cut=s_line)] + balls
    return emblem(layers, black)


# One stylised horse head facing left, in the upper half of the tile; its
# neck is cut off level at row 104, running 4 px past the centre line under
# the other head.  Cubic segments: (c1, c2, end).
HEAD_START = (140.0, 104.0)
HEAD_CURVES = [
    ((160.0, 90.0), (169.0, 72.0), (167.0, 56.0)),   # back of the neck
    ((165.0, 44.0), (158.0, 34.0), (150.0, 29.0)),   # up behind the ear
    ((146.0, 20.0), (141.0, 12.0), (134.0, 7.6)),    # back of the ear, the tip
    ((131.0, 14.0), (128.0, 20.0), (124.0, 25.0)),   # front of the ear
    ((100.0, 27.0), (70.0, 36.0), (50.0, 50.0)),     # forehead down to the nose
    ((38.0, 58.0), (31.5, 66.0), (32.3, 74.0)),      # muzzle
    ((33.0, 82.0), (42.0, 87.0), (54.0, 85.0)),      # lip and chin
    ((68.0, 83.0), (86.0, 76.0), (98.0, 68.0)),      # jaw, back to the cheek
    ((100.0, 82.0), (82.0, 96.0), (60.0, 104.0)),    # throat and chest
]
HEAD_EYE = (110.0, 44.0)


def _head(ctx):
    ctx.move_to(*HEAD_START)
    for c1, c2, end in HEAD_CURVES:
        ctx.curve_to(*c1, *c2, *end)
    ctx.close_path()


def knight(black):
    ex, ey = HEAD_EYE

    def detail():
        return cv.fill(point_symmetric(cv.circle(ex, ey, 7)))
    # Black: the two heads are kept apart by a level 8 px gap across the
    # necks, rows 96-103.
    def detail_and_gap():
        return cv.union(detail(), cv.fill(cv.rect(0, C - STROKE / 2, 200, C + STROKE / 2)))
    upper = Layer(_head, white_detail=detail, black_cut=detail, gap=False)
    lower = Layer(cv.transformed(_head, cv.rotation_about_centre(math.pi)),
                  white_detail=detail, black_cut=detail_and_gap, gap=False)
    return emblem([upper, lower], black)


FIGURES = {"k": king, "q": queen, "r": rook, "b": bishop, "n": knight, "p": pawn}


def piece(kind, black):
    """The figure's alpha.  The emblems are point symmetric by design; the
    rasteriser's sampling is not quite, so the lower half is made the exact
    turned copy of the upper one."""
    alpha = cv.to_bytes(FIGURES[kind](black))
    alpha[100:, :] = alpha[:100, :][::-1, ::-1]
    return cv.clip_to_box(alpha, EXTENT[kind])


# Pieces on dark squares: hatching erased within ERASE px of the filled
# figure; openings narrower than 2 * CLOSING count as closed; shorter stubs
# of hatching than MIN_FRAGMENT pixels are dropped.
ERASE = 8.0
CLOSING = 8.0
MIN_FRAGMENT = 60


# The vector form: the frame spans as distances from the board side, the
# hatching lines as bands of x + y (the profile's partly covered end pixels
# taken as the share of the pixel the line covers), and the hatched box.
FRAME_SPANS = ((THIN[0], THIN[1] + 1.0), (THICK[0], THICK[1] + 1.0), float(BAND))
_HATCH_LO = HATCH_PHASE + 1.5 - HATCH_PROFILE[0] / 255.0
_HATCH_WIDTH = sum(HATCH_PROFILE) / 255.0
HATCH_BANDS = [(_HATCH_LO + n * HATCH_PERIOD, _HATCH_LO + n * HATCH_PERIOD + _HATCH_WIDTH)
               for n in range(0, 17)]
HATCH_BOX = (MARGIN, MARGIN, 200 - MARGIN, 200 - MARGIN)
