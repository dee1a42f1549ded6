"""A small PNG writer whose chunks and bytes are fully under our control.

Only what the tiles need: 8-bit samples, no interlacing, colour types 2, 4
and 6.  Every filter type is tried (one type for the whole image, and the
usual per-row minimum-sum-of-absolute-differences choice); the one that a
quick deflate packs smallest is compressed at zlib level 9.  The output is
compact and the same on every run.
"""

import struct
import zlib

import numpy as np

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(kind: bytes, data: bytes) -> bytes:
    crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def ihdr(width: int, height: int, colour_type: int) -> bytes:
    return chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))


def _filtered_rows(raw: np.ndarray, bpp: int) -> list:
    """All five filterings of the image rows (raw: height x rowbytes, uint8)."""
    cur = raw.astype(np.int16)
    left = np.zeros_like(cur)
    left[:, bpp:] = cur[:, :-bpp]
    up = np.zeros_like(cur)
    up[1:, :] = cur[:-1, :]
    upleft = np.zeros_like(cur)
    upleft[1:, bpp:] = cur[:-1, :-bpp]
    p = left + up - upleft
    pa = np.abs(p - left)
    pb = np.abs(p - up)
    pc = np.abs(p - upleft)
    paeth = np.where((pa <= pb) & (pa <= pc), left, np.where(pb <= pc, up, upleft))
    out = [
        cur,
        cur - left,
        cur - up,
        cur - ((left + up) >> 1),
        cur - paeth,
    ]
    return [(f & 0xFF).astype(np.uint8) for f in out]


def _compress(data: bytes) -> bytes:
    best = None
    for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED):
        c = zlib.compressobj(9, zlib.DEFLATED, 15, 9, strategy)
        z = c.compress(data) + c.flush()
        if best is None or len(z) < len(best):
            best = z
    return best


def image_data(samples: np.ndarray) -> bytes:
    """The zlib stream for samples of shape (height, width, channels)."""
    height, width, channels = samples.shape
    raw = np.ascontiguousarray(samples, dtype=np.uint8).reshape(height, width * channels)
    filtered = _filtered_rows(raw, channels)
    candidates = []
    for ftype in range(5):
        rows = np.concatenate([np.full((height, 1), ftype, np.uint8), filtered[ftype]], axis=1)
        candidates.append(rows.tobytes())
    # Per-row heuristic: the filter whose bytes, read as signed, sum smallest.
    cost = np.stack([np.abs(f.astype(np.int8).astype(np.int32)).sum(axis=1) for f in filtered])
    choice = np.argmin(cost, axis=0)
    rows = np.stack([filtered[t][y] for y, t in enumerate(choice)])
    mixed = np.concatenate([choice.astype(np.uint8)[:, None], rows], axis=1)
    candidates.append(mixed.tobytes())
    # Rank the candidates with a quick compression, then squeeze the best.
    quick = [len(zlib.compress(data, 6)) for data in candidates]
    return _compress(candidates[quick.index(min(quick))])


def encode(samples: np.ndarray, colour_type: int, ancillary=()) -> bytes:
    """A complete PNG file: IHDR, the ancillary chunks in the order given, one
    IDAT, IEND.  ancillary is a sequence of (type, data) pairs."""
    height, width, _ = samples.shape
    out = [SIGNATURE, ihdr(width, height, colour_type)]
    out += [chunk(kind, data) for kind, data in ancillary]
    out.append(chunk(b"IDAT", image_data(samples)))
    out.append(chunk(b"IEND", b""))
    return b"".join(out)


def text_chunk(keyword: str, value: str):
    return (b"tEXt", keyword.encode("latin-1") + b"\0" + value.encode("latin-1"))


def time_chunk(year, month, day, hour, minute, second):
    return (b"tIME", struct.pack(">HBBBBB", year, month, day, hour, minute, second))


def gama_chunk(value: int):
    return (b"gAMA", struct.pack(">I", value))


def chrm_chunk():
    # sRGB / Rec. 709 primaries and D65 white point, in units of 1/100000.
    return (b"cHRM", struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000))


def bkgd_grey_chunk(level: int):
    return (b"bKGD", struct.pack(">H", level))


def trns_rgb_chunk(r: int, g: int, b: int):
    return (b"tRNS", struct.pack(">HHH", r, g, b))


def parse_chunks(data: bytes):
    """(type, data) pairs of a PNG file, checked for signature and CRCs."""
    if data[:8] != SIGNATURE:
        raise ValueError("not a PNG file")
    pos, out = 8, []
    while pos < len(data):
        length, = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        crc, = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            raise ValueError("bad CRC in %r" % kind)
        out.append((kind.decode("ascii"), body))
        pos += 12 + length
    return out
