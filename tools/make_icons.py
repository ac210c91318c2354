#!/usr/bin/env python3
"""Draws the application icon and writes the icon files under icons/.

A rounded square in a teal-to-blue gradient with a white "Q", rendered
directly at every size from signed distances (one-pixel antialiasing).
Alpha is straight: edge pixels keep the full gradient colour.

Usage: tools/make_icons.py [icons-folder]   (default: icons/ beside tools/)
Only the standard library is used, so the output is reproducible.
"""

import math
import os
import struct
import sys
import zlib

TEAL = (20, 184, 166)
BLUE = (37, 99, 235)
WHITE = (255, 255, 255)

# Geometry in units of the icon's edge length.
MARGIN = 1.0 / 16.0
CORNER = 0.2
RING_CENTRE = (0.5, 0.47)
RING_RADIUS = 0.215
RING_HALF_WIDTH = 0.055
TAIL_FROM = (0.5, 0.55)
TAIL_TO = (0.74, 0.8)
TAIL_HALF_WIDTH = 0.055


def rounded_square_distance(x, y):
    half = 0.5 - MARGIN
    qx = abs(x - 0.5) - (half - CORNER)
    qy = abs(y - 0.5) - (half - CORNER)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - CORNER


def segment_distance(x, y, a, b, half_width):
    ax, ay = a
    bx, by = b
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - t * dx, py - t * dy) - half_width


def letter_distance(x, y):
    ring = abs(math.hypot(x - RING_CENTRE[0], y - RING_CENTRE[1]) - RING_RADIUS) - RING_HALF_WIDTH
    tail = segment_distance(x, y, TAIL_FROM, TAIL_TO, TAIL_HALF_WIDTH)
    return min(ring, tail)


def coverage(distance, size):
    return max(0.0, min(1.0, 0.5 - distance * size))


def render(size):
    """Straight RGBA rows, top to bottom."""
    rows = []
    for j in range(size):
        row = bytearray()
        y = (j + 0.5) / size
        for i in range(size):
            x = (i + 0.5) / size
            alpha = coverage(rounded_square_distance(x, y), size)
            if alpha <= 0.0:
                row += b"\0\0\0\0"
                continue
            t = max(0.0, min(1.0, (x + y - 2 * MARGIN) / (2 - 4 * MARGIN)))
            white = coverage(letter_distance(x, y), size)
            for c in range(3):
                base = TEAL[c] + (BLUE[c] - TEAL[c]) * t
                row.append(round(base + (WHITE[c] - base) * white))
            row.append(round(alpha * 255))
        rows.append(bytes(row))
    return rows


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, row, prior):
    out = bytearray(len(row))
    for i, value in enumerate(row):
        left = row[i - 4] if i >= 4 else 0
        up = prior[i]
        upper_left = prior[i - 4] if i >= 4 else 0
        predictor = (0, left, up, (left + up) // 2, paeth(left, up, upper_left))[kind]
        out[i] = (value - predictor) & 0xFF
    return bytes(out)


def encode_png(rows):
    """8-bit RGBA PNG, filter chosen per row by the smallest sum of signed residuals."""
    size = len(rows)
    prior = bytes(size * 4)
    raw = bytearray()
    for row in rows:
        candidates = [filter_row(kind, row, prior) for kind in range(5)]
        scores = [sum(b if b < 128 else 256 - b for b in c) for c in candidates]
        kind = scores.index(min(scores))
        raw.append(kind)
        raw += candidates[kind]
        prior = row

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")


def encode_ico(images):
    """ICO with one PNG entry per (size, png) in the given order."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, png in images:
        edge = 0 if size == 256 else size
        out += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    return out + b"".join(png for _, png in images)


def encode_icns(entries):
    body = b"".join(tag + struct.pack(">I", len(png) + 8) + png for tag, png in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "icons")
    os.makedirs(folder, exist_ok=True)
    pngs = {size: encode_png(render(size)) for size in (16, 24, 32, 48, 64, 128, 256, 512)}

    def write(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    write("32x32.png", pngs[32])
    write("128x128.png", pngs[128])
    write("128x128@2x.png", pngs[256])
    write("icon.ico", encode_ico([(s, pngs[s]) for s in (32, 16, 24, 48, 64, 256)]))
    write("icon.icns", encode_icns([
        (b"icp4", pngs[16]), (b"icp5", pngs[32]), (b"icp6", pngs[64]),
        (b"ic07", pngs[128]), (b"ic08", pngs[256]), (b"ic09", pngs[512]),
        (b"ic11", pngs[32]), (b"ic12", pngs[64]), (b"ic13", pngs[256]), (b"ic14", pngs[512]),
    ]))


if __name__ == "__main__":
    main()
