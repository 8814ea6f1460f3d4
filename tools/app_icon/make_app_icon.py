#!/usr/bin/env python3
"""Draws the app icon (a video camera on a rounded square) as assets/img/app_icon-{256,512,1024}.png,
and the same icon for the tray as assets/img/menubar-36.png.

Usage: make_app_icon.py <assets/img>
"""

import math
import os
import struct
import sys
import zlib

BACKGROUND = (0x3F, 0x5F, 0x90)
FOREGROUND = (0xD6, 0xE3, 0xFF)


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_triangle(x, y, ax, ay, bx, by, cx, cy):
    def side(px, py, qx, qy):
        return (x - qx) * (py - qy) - (px - qx) * (y - qy)
    d1, d2, d3 = side(ax, ay, bx, by), side(bx, by, cx, cy), side(cx, cy, ax, ay)
    return not ((d1 < 0 or d2 < 0 or d3 < 0) and (d1 > 0 or d2 > 0 or d3 > 0))


def colour_at(u, v):
    """The icon on a 1024 grid: None for transparent, else an RGB triple."""
    if not inside_round_rect(u, v, 64, 64, 960, 960, 200):
        return None
    lens = math.hypot(u - 464, v - 512)
    if lens <= 48:
        return FOREGROUND
    if lens <= 96:
        return BACKGROUND
    if inside_round_rect(u, v, 224, 352, 704, 672, 64) or inside_triangle(u, v, 680, 512, 864, 384, 864, 640):
        return FOREGROUND
    return BACKGROUND


def render(size, samples=2):
    scale = 1024 / size
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((x + (sx + 0.5) / samples) * scale, (y + (sy + 0.5) / samples) * scale)
                    if c:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            n = samples * samples
            row += bytes([r // a, g // a, b // a, 255 * a // n] if a else [0, 0, 0, 0])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for size in (256, 512, 1024):
        with open(os.path.join(out, "app_icon-%d.png" % size), "wb") as f:
            f.write(png(size, render(size)))
    # Small enough that the edges need finer sampling.
    with open(os.path.join(out, "menubar-36.png"), "wb") as f:
        f.write(png(36, render(36, samples=4)))


if __name__ == "__main__":
    main()
