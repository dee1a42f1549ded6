"""Reads glyph outlines straight from a TrueType file (cmap format 4, glyf,
loca), without hinting, so the coordinate labels are the font's own curves
at any scale."""

import struct


class TrueTypeFont:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        num_tables, = struct.unpack(">H", self.data[4:6])
        self.tables = {}
        for i in range(num_tables):
            tag, _, offset, length = struct.unpack(">4sIII", self.data[12 + 16 * i:28 + 16 * i])
            self.tables[tag.decode("latin-1")] = (offset, length)
        head = self._table("head")
        self.units_per_em, = struct.unpack(">H", head[18:20])
        self.loca_long, = struct.unpack(">h", head[50:52])
        self._cmap = self._read_cmap()

    def _table(self, tag):
        offset, length = self.tables[tag]
        return self.data[offset:offset + length]

    def _read_cmap(self):
        cmap = self._table("cmap")
        n, = struct.unpack(">H", cmap[2:4])
        for i in range(n):
            platform, encoding, offset = struct.unpack(">HHI", cmap[4 + 8 * i:12 + 8 * i])
            if (platform, encoding) in ((3, 1), (0, 3)):
                fmt, = struct.unpack(">H", cmap[offset:offset + 2])
                if fmt == 4:
                    return (cmap, offset)
        raise ValueError("no Unicode BMP cmap")

    def glyph_index(self, ch):
        cmap, off = self._cmap
        code = ord(ch)
        segx2, = struct.unpack(">H", cmap[off + 6:off + 8])
        ends = off + 14
        starts = ends + segx2 + 2
        deltas = starts + segx2
        ranges = deltas + segx2
        for s in range(segx2 // 2):
            end, = struct.unpack(">H", cmap[ends + 2 * s:ends + 2 * s + 2])
            if code > end:
                continue
            start, = struct.unpack(">H", cmap[starts + 2 * s:starts + 2 * s + 2])
            if code < start:
                return 0
            delta, = struct.unpack(">h", cmap[deltas + 2 * s:deltas + 2 * s + 2])
            rng, = struct.unpack(">H", cmap[ranges + 2 * s:ranges + 2 * s + 2])
            if rng == 0:
                return (code + delta) & 0xFFFF
            pos = ranges + 2 * s + rng + 2 * (code - start)
            g, = struct.unpack(">H", cmap[pos:pos + 2])
            return (g + delta) & 0xFFFF if g else 0
        return 0

    def _glyph_bytes(self, index):
        loca = self._table("loca")
        if self.loca_long:
            a, b = struct.unpack(">II", loca[4 * index:4 * index + 8])
        else:
            a, b = (2 * v for v in struct.unpack(">HH", loca[2 * index:2 * index + 4]))
        glyf_off, _ = self.tables["glyf"]
        return self.data[glyf_off + a:glyf_off + b]

    def contours(self, index):
        """Contours in font units, y up: lists of (x, y, on_curve)."""
        g = self._glyph_bytes(index)
        if not g:
            return []
        n, = struct.unpack(">h", g[0:2])
        if n < 0:
            return self._composite(g)
        end_pts = struct.unpack(">%dH" % n, g[10:10 + 2 * n])
        npts = end_pts[-1] + 1
        ilen, = struct.unpack(">H", g[10 + 2 * n:12 + 2 * n])
        p = 12 + 2 * n + ilen
        flags = []
        while len(flags) < npts:
            f = g[p]
            p += 1
            flags.append(f)
            if f & 8:
                flags += [f] * g[p]
                p += 1
        flags = flags[:npts]

        def coords(short_bit, same_bit):
            nonlocal p
            out, v = [], 0
            for f in flags:
                if f & short_bit:
                    d = g[p]
                    p += 1
                    v += d if f & same_bit else -d
                elif not f & same_bit:
                    d, = struct.unpack(">h", g[p:p + 2])
                    p += 2
                    v += d
                out.append(v)
            return out

        xs = coords(2, 16)
        ys = coords(4, 32)
        result, start = [], 0
        for end in end_pts:
            result.append([(xs[i], ys[i], bool(flags[i] & 1)) for i in range(start, end + 1)])
            start = end + 1
        return result

    def _composite(self, g):
        result, p = [], 10
        while True:
            flags, index = struct.unpack(">HH", g[p:p + 4])
            p += 4
            if flags & 1:
                dx, dy = struct.unpack(">hh", g[p:p + 4])
                p += 4
            else:
                dx, dy = struct.unpack(">bb", g[p:p + 2])
                p += 2
            if not flags & 2:
                raise ValueError("point-matched composite glyphs are not supported")
            a, b, c, d = 1.0, 0.0, 0.0, 1.0
            if flags & 8:
                a = d = struct.unpack(">h", g[p:p + 2])[0] / 16384.0
                p += 2
            elif flags & 0x40:
                a, d = (v / 16384.0 for v in struct.unpack(">hh", g[p:p + 4]))
                p += 4
            elif flags & 0x80:
                a, b, c, d = (v / 16384.0 for v in struct.unpack(">hhhh", g[p:p + 8]))
                p += 8
            for contour in self.contours(index):
                result.append([(a * x + c * y + dx, b * x + d * y + dy, on) for x, y, on in contour])
            if not flags & 0x20:
                return result


def glyph_path(ctx, contours, scale, origin_x, origin_y):
    """Adds the contours to the cairo context: font units scaled by scale,
    font origin (baseline, left bearing point) at (origin_x, origin_y),
    y flipped to point down.  Quadratic segments become exact cubics."""

    def pt(x, y):
        return origin_x + x * scale, origin_y - y * scale

    for contour in contours:
        pts = [(float(x), float(y), on) for x, y, on in contour]
        # Start on an on-curve point (or the midpoint of two off-curve ones).
        if not pts[0][2]:
            if pts[-1][2]:
                pts = [pts[-1]] + pts[:-1]
            else:
                mid = ((pts[0][0] + pts[-1][0]) / 2, (pts[0][1] + pts[-1][1]) / 2, True)
                pts = [mid] + pts
        start = pts[0]
        cur = start
        ctx.move_to(*pt(start[0], start[1]))
        seq = pts[1:] + [start]
        i = 0
        while i < len(seq):
            x, y, on = seq[i]
            if on:
                ctx.line_to(*pt(x, y))
                cur = (x, y, True)
                i += 1
                continue
            nx, ny, non = seq[i + 1] if i + 1 < len(seq) else start
            if non:
                end = (nx, ny)
                i += 2
            else:
                end = ((x + nx) / 2, (y + ny) / 2)
                i += 1
            c1 = (cur[0] + 2.0 / 3.0 * (x - cur[0]), cur[1] + 2.0 / 3.0 * (y - cur[1]))
            c2 = (end[0] + 2.0 / 3.0 * (x - end[0]), end[1] + 2.0 / 3.0 * (y - end[1]))
            ctx.curve_to(*pt(*c1), *pt(*c2), *pt(*end))
            cur = (end[0], end[1], True)
        ctx.close_path()


def outline_bounds(contours):
    """Bounds of the outline's points (x_min, y_min, x_max, y_max), font units.
    Off-curve points lie on or outside the curve, so this may exceed the
    ink slightly; the labels are placed from the rendered ink instead."""
    xs = [x for c in contours for x, _, _ in c]
    ys = [y for c in contours for _, y, _ in c]
    return min(xs), min(ys), max(xs), max(ys)
