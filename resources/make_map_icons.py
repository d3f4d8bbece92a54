#!/usr/bin/env python3
"""Writes MapIcons.png: the map's aircraft icons, a sheet of 3 x 3 cells of 64 x 64 pixels, each
icon pointing north (up), white with a dark outline on a transparent background.

    row 0: jets       with 1, 2 or 3, and 4 or more engines (columns 0, 1, 2)
    row 1: props      with 1, 2 or 3, and 4 or more engines
    row 2: helicopter or gyrocopter, ground vehicle, glider (also paraglider and ultralight)

Run it from anywhere; it writes the sheet beside itself. Pure Python (zlib), no other packages.
"""

import math
import os
import struct
import zlib

CELL = 64
SIZE = 3 * CELL


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def poly(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            (xa, ya), (xb, yb) = points[i], points[(i + 1) % n]
            if (ya > y) != (yb > y) and x < (xb - xa) * (y - ya) / (yb - ya) + xa:
                hit = not hit
        return hit
    return inside


def ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def ring(cx, cy, r, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) <= width / 2


def jet(pods):
    parts = [rect(29, 6, 35, 58), ellipse(32, 8, 3, 4),
             poly([(32, 20), (5, 38), (5, 43), (32, 33), (59, 43), (59, 38)]),
             poly([(32, 47), (19, 56), (19, 59), (32, 55), (45, 59), (45, 56)])]
    parts += [ellipse(x, 36 if abs(x - 32) < 16 else 41, 2.5, 5) for x in pods]
    return parts


def prop(engines):
    parts = [rect(29, 8, 35, 56), rect(4, 24, 60, 30), rect(21, 49, 43, 53)]
    parts += [rect(x - 1, 16, x + 1, 24) for x in engines]   # nacelles ahead of the wing
    parts += [rect(x - 7, 14, x + 7, 15) for x in engines]   # propeller discs
    return parts


def helicopter():
    return [ring(32, 28, 24, 2.5), ellipse(32, 30, 8, 12), rect(31, 40, 33, 60), rect(26, 56, 38, 58)]


def ground_vehicle():
    return [rect(22, 12, 42, 52), rect(20, 16, 44, 22), rect(20, 42, 44, 48)]


def glider():
    return [rect(2, 26, 62, 28), rect(30, 12, 34, 56), ellipse(32, 14, 3, 4), rect(22, 53, 42, 55)]


CELLS = [
    [jet([]), jet([20, 44]), jet([14, 22, 42, 50])],
    [prop([32]), prop([18, 46]), prop([11, 22, 42, 53])],
    [helicopter(), ground_vehicle(), glider()],
]

FILL = (255, 255, 255, 255)
EDGE = (24, 24, 24, 255)


def render():
    pixels = [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]
    for row, icons in enumerate(CELLS):
        for col, parts in enumerate(icons):
            inside = [[any(p(x + 0.5, y + 0.5) for p in parts) for x in range(CELL)] for y in range(CELL)]
            for y in range(CELL):
                for x in range(CELL):
                    if inside[y][x]:
                        colour = FILL
                    elif any(0 <= y + dy < CELL and 0 <= x + dx < CELL and inside[y + dy][x + dx]
                             for dy in (-1, 0, 1) for dx in (-1, 0, 1)):
                        colour = EDGE
                    else:
                        continue
                    pixels[row * CELL + y][col * CELL + x] = colour
    return pixels


def png(pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(c for px in line for c in px) for line in pixels)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "MapIcons.png")
    with open(out, "wb") as f:
        f.write(png(render()))
    print("wrote", out)
