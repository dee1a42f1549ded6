"""The adventurer set: traditional figurines on a common base line, softly
anti-aliased frame lines and a bold hatching that runs edge to edge."""

import numpy as np

import canvas as cv

ERASE = 6.5
CLOSING = 6.5
MIN_FRAGMENT = 120

# Frame ------------------------------------------------------------------

THIN = (0.0, 8.5)     # distances from the board side
THICK = (21.5, 41.5)
BAND = 41.5


def _cover(lo, hi, span):
    """Length of [lo, hi] covered by span, per pixel (arrays lo, hi)."""
    return np.clip(np.minimum(hi, span[1]) - np.maximum(lo, span[0]), 0.0, 1.0)


def frame_tile(board_sides):
    idx = np.arange(200, dtype=np.float64)
    # Distance interval of each pixel row/column from each side.
    lo = {"top": idx, "left": idx, "bottom": 199.0 - idx, "right": 199.0 - idx}
    along = {"top": 0, "bottom": 0, "left": 1, "right": 1}  # 0: varies with row

    def axis(side, span):
        c = _cover(lo[side], lo[side] + 1.0, span)
        return c[:, None] * np.ones((1, 200)) if along[side] == 0 else np.ones((200, 1)) * c[None, :]

    if len(board_sides) == 1:
        s = board_sides[0]
        cov = cv.union(axis(s, THIN), axis(s, THICK))
    else:
        a, b = board_sides
        arm_a = axis(a, THICK) * axis(b, (0.0, BAND))
        arm_b = axis(b, THICK) * axis(a, (0.0, BAND))
        both = axis(a, THICK) * axis(b, THICK)
        thick = arm_a + arm_b - both
        cov = thick + axis(a, THIN) * axis(b, THIN)
    return cv.to_bytes(np.clip(cov, 0.0, 1.0))


# Dark square ----------------------------------------------------------------

HATCH_PERIOD = 200.0 / 7.0
HATCH_WIDTH = 10.0  # along a row


def dark_square():
    """Lines of constant x + y, one centred on x + y = 200 (the rising
    diagonal, corner to corner).  Each pixel gets its exact area coverage:
    over the pixel square, s = x + y has a triangular distribution."""
    rows, cols = np.mgrid[0:200, 0:200]
    s0 = (rows + cols).astype(np.float64)  # s of the pixel's top-left corner

    def cdf(t):
        # Share of the pixel with x + y - s0 below t (t in [0, 2]).
        t = np.clip(t, 0.0, 2.0)
        return np.where(t <= 1.0, t * t / 2.0, 1.0 - (2.0 - t) ** 2 / 2.0)

    cov = np.zeros((200, 200))
    for k in range(-8, 9):
        centre = 200.0 + k * HATCH_PERIOD
        lo, hi = centre - HATCH_WIDTH / 2, centre + HATCH_WIDTH / 2
        cov += cdf(hi - s0) - cdf(lo - s0)
    return cv.to_bytes(np.clip(cov, 0.0, 1.0))


# Figures -------------------------------------------------------------------------

def figure(kind, black):
    """The figurine alone on transparency, 200 x 200 alpha."""
    import adventurer_pieces
    alpha = np.asarray(adventurer_pieces.render_piece(kind, black))
    if alpha.shape != (200, 200) or alpha.dtype != np.uint8:
        raise ValueError("figure %s: want 200 x 200 uint8 alpha" % kind)
    return alpha


# The vector form: frame spans from the board side, hatching lines as
# bands of x + y, edge to edge.
FRAME_SPANS = (THIN, THICK, BAND)
HATCH_BANDS = [(200.0 + k * HATCH_PERIOD - HATCH_WIDTH / 2, 200.0 + k * HATCH_PERIOD + HATCH_WIDTH / 2)
               for k in range(-8, 9)]
HATCH_BOX = (0.0, 0.0, 200.0, 200.0)
