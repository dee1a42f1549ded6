"""Rank digits and file letters for the coordinate tiles, drawn from the
outlines of the DejaVu fonts."""

import os

import cairo

import canvas as cv
from ttfglyph import TrueTypeFont, glyph_path

FONT_DIR = "/usr/share/fonts/truetype/dejavu"

# Per set: font file, and for digits and letters the scale (pixels per font
# unit) and the baseline row (continuous, y down).
#
# montreal: digits with their overshoots fill rows 74-132 (flat-topped ones
#   are 57 px tall); letters, a hair smaller, run from the ascender line at
#   row 73 to row 132 (round bottoms included), the g's descender ending on
#   row 148.  DejaVu's x-height is a little large for that span: 43 px.
# adventurer: digits fill rows 62-137; letters' x-height spans rows 81-135.
STYLE = {
    "montreal": {
        "font": "DejaVuSans.ttf",
        "digits": (59.0 / 1549.0, 74.02 + 1520 * 59.0 / 1549.0),
        "letters": (0.03832, 73.02 + 1556 * 0.03832),
    },
    "adventurer": {
        "font": "DejaVuSerif.ttf",
        "digits": (76.0 / 1549.0, 62.02 + 1520 * 76.0 / 1549.0),
        "letters": (0.0489, 81.03 + 1092 * 0.0489),
    },
}

_fonts = {}


def font_path(style):
    return os.path.join(FONT_DIR, STYLE[style]["font"])


def _font(style):
    if style not in _fonts:
        _fonts[style] = TrueTypeFont(font_path(style))
    return _fonts[style]


def glyph_outline(style, ch):
    """The character's contours (font units), scale, baseline row and the
    horizontal shift that centres its ink on the tile's middle column."""
    font = _font(style)
    contours = font.contours(font.glyph_index(ch))
    scale, baseline = STYLE[style]["digits" if ch.isdigit() else "letters"]

    surf = cairo.ImageSurface(cairo.FORMAT_A8, 1, 1)
    ctx = cairo.Context(surf)
    ctx.set_tolerance(0.01)
    glyph_path(ctx, contours, scale, 0.0, baseline)
    x0, _, x1, _ = ctx.fill_extents()
    return contours, scale, baseline, cv.CENTRE - (x0 + x1) / 2.0


def glyph_coverage(style, ch):
    """Coverage mask of the character, centred on the tile's middle column."""
    contours, scale, baseline, shift = glyph_outline(style, ch)

    def draw(c):
        glyph_path(c, contours, scale, shift, baseline)
        c.set_fill_rule(cairo.FILL_RULE_WINDING)
        c.fill()
    return cv.render(draw)
