#!/usr/bin/env python3
"""Draws the programs' icon and writes it as a Windows .ico file with several sizes.

    make_icon.py <output.ico>

The drawing is our own: a disc (a silver ring with a blue sheen around its hub) and an orange
arrow that leaves it towards the lower right, the disc turned into files. Each size is drawn
from the same shapes, 4 x 4 samples per pixel, so small sizes stay smooth. Sizes 16, 24, 32
and 48 are stored as 32-bit bitmaps (with the AND mask that older readers expect), 256 as PNG,
as Explorer reads them. The output depends on nothing but this script.
"""
import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
SAMPLES = 4


def disc_colour(x, y):
    """The colour (r, g, b, a) of the drawing at (x, y) in the unit square, or None."""
    # The arrow: a shaft from the centre to the lower right and a head, over the disc.
    ax, ay = x - 0.66, y - 0.66
    # Rotated by 45 degrees: u along the arrow, v across it.
    u = (ax + ay) / math.sqrt(2)
    v = (ay - ax) / math.sqrt(2)
    if -0.26 <= u <= 0.02 and abs(v) <= 0.065:
        return (235, 120, 20, 255)
    if 0.0 <= u <= 0.26 and abs(v) <= 0.17 * (1 - u / 0.26):
        return (235, 120, 20, 255)
    dx, dy = x - 0.44, y - 0.44
    r = math.hypot(dx, dy)
    if r > 0.42 or r < 0.07:
        return None
    if r < 0.12:
        return (150, 160, 175, 255)  # the hub's rim
    if r > 0.40:
        return (90, 100, 115, 255)  # the outer edge
    # The sheen: brighter towards the upper left, with a blue band that turns with the angle.
    angle = math.atan2(dy, dx)
    light = 0.55 + 0.35 * math.cos(angle + 2.3)
    band = 0.5 + 0.5 * math.cos(3 * angle)
    red = int(140 + 90 * light - 40 * band)
    green = int(150 + 85 * light - 10 * band)
    blue = int(175 + 70 * light + 10 * band)
    return (min(red, 255), min(green, 255), min(blue, 255), 255)


def draw(size):
    """Rows of (r, g, b, a) pixels, top row first, each pixel the mean of its samples."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            total = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour = disc_colour((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    if colour is None:
                        continue
                    alpha = colour[3]
                    for i in range(3):
                        total[i] += colour[i] * alpha
                    total[3] += alpha
            count = SAMPLES * SAMPLES
            alpha = total[3] // count
            if total[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(total[i] // total[3] for i in range(3)) + (alpha,))
        rows.append(row)
    return rows


def bitmap(rows):
    """A 32-bit DIB as an icon stores it: the header with twice the height, the BGRA pixels
    bottom row first, then the 1-bit AND mask (set where the pixel is transparent)."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + pixels + bytes(mask)


def png(rows):
    """An RGBA PNG of the pixels."""
    size = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + b"".join(bytes(pixel) for pixel in row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py <output.ico>")
    images = [png(draw(size)) if size >= 256 else bitmap(draw(size)) for size in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, image in zip(SIZES, images):
        # A width or height of 256 is written as 0.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    data = directory + entries + b"".join(images)
    # Written whole under a temporary name, then renamed: a build stopped halfway leaves no icon.
    temporary = sys.argv[1] + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data)
    import os
    os.replace(temporary, sys.argv[1])


if __name__ == "__main__":
    main()
