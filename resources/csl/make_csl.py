#!/usr/bin/env python3
"""Writes our own small CSL model packages (simple OBJ8 shapes, liveries of a few pixels and the
xsb_aircraft.txt files) into this folder: XELT_Base with the generic models and their objects,
XELT_Airlines with airline liveries that use XELT_Base's objects (it depends on XELT_Base).

Run it from anywhere: python3 resources/csl/make_csl.py. The output is committed beside it."""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def png(path, width, height, rows):
    """rows: list of rows, each a list of (r, g, b) tuples."""
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def livery(path, body, stripe):
    """4 x 4 pixels: body colour with a stripe in the second row."""
    rows = [[body] * 4, [stripe] * 4, [body] * 4, [body] * 4]
    png(path, 4, 4, rows)


class Shape:
    def __init__(self):
        self.vt = []
        self.idx = []
        self.anim = []  # (first index, count, dataref, axis) of animated parts
        self.yshift = 0.0  # moves the whole shape: the origin sits at the fuselage's centre

    def box(self, cx, cy, cz, sx, sy, sz, s=0.25, t=0.25):
        """An axis-aligned box: centre, size; 8 corners, 12 triangles."""
        base = len(self.vt)
        for dx in (-0.5, 0.5):
            for dy in (-0.5, 0.5):
                for dz in (-0.5, 0.5):
                    n = (dx * 2, dy * 2, dz * 2)
                    self.vt.append((cx + dx * sx, cy + dy * sy, cz + dz * sz) + n + (s, t))
        first = len(self.idx)
        for a, b, c, d in ((0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)):
            self.idx += [base + a, base + b, base + c, base + a, base + c, base + d]
        return first, len(self.idx) - first

    def write(self, path, texture):
        lines = ["A", "800", "OBJ", "", "TEXTURE " + texture,
                 "POINT_COUNTS %d 0 0 %d" % (len(self.vt), len(self.idx)), ""]
        for v in self.vt:
            v = (v[0], v[1] + self.yshift) + v[2:]
            lines.append("VT %9.3f %9.3f %9.3f %6.3f %6.3f %6.3f %5.3f %5.3f" % v)
        for i in range(0, len(self.idx) - len(self.idx) % 10, 10):
            lines.append("IDX10 " + " ".join(str(x) for x in self.idx[i:i + 10]))
        for x in self.idx[len(self.idx) - len(self.idx) % 10:]:
            lines.append("IDX %d" % x)
        lines.append("")
        animated = {first for first, _, _, _ in self.anim}
        start = 0
        for first, count, dataref, axis in sorted(self.anim):
            if first > start:
                lines.append("TRIS %d %d" % (start, first - start))
            lines += ["ANIM_begin", "ANIM_rotate %d %d %d 0 360 0 360 %s" % (axis + (dataref,)),
                      "TRIS %d %d" % (first, count), "ANIM_end"]
            start = first + count
        if start < len(self.idx):
            lines.append("TRIS %d %d" % (start, len(self.idx) - start))
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")


def airliner(length, diam, span, engines_under_wing=True):
    s = Shape()
    gear = 1.8 if diam < 5 else 2.6
    s.box(0, gear + diam / 2, 0, diam, diam, length)                              # fuselage
    s.box(0, gear + diam * 0.3, -length * 0.05, span, diam * 0.12, length * 0.15)  # wings
    s.box(0, gear + diam * 1.4, length * 0.45, diam * 0.15, diam * 1.6, length * 0.1)  # fin
    s.box(0, gear + diam * 0.8, length * 0.46, span * 0.35, diam * 0.08, length * 0.08)  # stabiliser
    for x in (-span * 0.2, span * 0.2):
        s.box(x, gear + diam * 0.05, -length * 0.1, diam * 0.45, diam * 0.45, length * 0.09)  # engines
    s.box(0, gear / 2, -length * 0.4, 0.3, gear, 0.3)  # nose gear
    s.box(0, gear / 2, 0.02 * length, diam, gear, 0.5)  # main gear
    s.yshift = -(gear + diam / 2)
    return s


def propliner(length, diam, span, props):
    s = Shape()
    gear = 1.2
    s.box(0, gear + diam / 2, 0, diam, diam, length)
    s.box(0, gear + diam * 1.05, -length * 0.1, span, diam * 0.12, length * 0.12)  # high wing
    s.box(0, gear + diam * 1.5, length * 0.45, diam * 0.15, diam * 1.5, length * 0.1)
    s.box(0, gear + diam * 1.9, length * 0.47, span * 0.3, diam * 0.08, length * 0.07)
    s.box(0, gear / 2, -length * 0.1, diam, gear, 0.4)
    for x in props:
        first, count = s.box(x, gear + diam * 0.95, -length * 0.25, 3.8, 0.25, 0.1)
        s.anim.append((first, count, "mpa/engines/prop_rotation_angle_deg", (0, 0, 1)))
    s.yshift = -(gear + diam / 2)
    return s


def helicopter():
    s = Shape()
    s.box(0, 1.2, 0, 1.8, 1.8, 4.0)           # cabin
    s.box(0, 1.5, 4.0, 0.3, 0.4, 5.0)         # tail boom
    s.box(0, 0.1, 0, 2.0, 0.1, 2.5)           # skids
    first, count = s.box(0, 2.4, 0, 11.0, 0.05, 0.3)  # main rotor
    s.anim.append((first, count, "mpa/engines/prop_rotation_angle_deg", (0, 1, 0)))
    s.yshift = -1.2
    return s


def main():
    base = os.path.join(HERE, "XELT_Base")
    airl = os.path.join(HERE, "XELT_Airlines")
    for d in (base + "/objects", base + "/textures", airl + "/liveries"):
        os.makedirs(d, exist_ok=True)

    white = (235, 235, 235)
    livery(base + "/textures/white.png", white, (90, 90, 90))
    shapes = {
        "narrowbody": airliner(37.6, 4.0, 34.1),
        "widebody": airliner(73.9, 6.2, 64.8),
        "turboprop": propliner(27.2, 2.6, 27.1, (-4.1, 4.1)),
        "single": propliner(8.3, 1.3, 11.0, (0.0,)),
        "helicopter": helicopter(),
    }
    for name, shape in shapes.items():
        shape.write("%s/objects/%s.obj" % (base, name), "../textures/white.png")

    generic = [
        ("A320", "narrowbody"), ("A321", "narrowbody"), ("B738", "narrowbody"), ("B77W", "widebody"),
        ("A333", "widebody"), ("AT76", "turboprop"), ("DH8D", "turboprop"), ("C172", "single"),
        ("P28A", "single"), ("R44", "helicopter"), ("EC35", "helicopter"),
    ]
    lines = ["# Generic models: one per type, white.", "EXPORT_NAME XELT_Base", ""]
    for icao, shape in generic:
        lines += ["OBJ8_AIRCRAFT %s" % icao,
                  "OBJ8 SOLID YES XELT_Base/objects/%s.obj XELT_Base/textures/white.png" % shape,
                  "ICAO %s" % icao, ""]
    with open(base + "/xsb_aircraft.txt", "w") as f:
        f.write("\n".join(lines))

    colours = {
        "DLH": ((245, 245, 245), (10, 30, 80)), "BAW": ((240, 240, 245), (200, 20, 40)),
        "AFR": ((250, 250, 250), (0, 40, 120)), "RYR": ((20, 50, 130), (250, 200, 0)),
        "KLM": ((0, 160, 225), (255, 255, 255)), "UAE": ((250, 250, 250), (210, 20, 30)),
        "HOP": ((250, 250, 250), (220, 0, 90)), "EZY": ((255, 120, 0), (255, 255, 255)),
    }
    for code, (body, stripe) in colours.items():
        livery("%s/liveries/%s.png" % (airl, code), body, stripe)
    livery(airl + "/liveries/DLH_D-AIPA.png", (245, 245, 245), (250, 190, 0))

    models = [  # id, type, object, livery texture, airline, livery
        ("A320_DLH", "A320", "narrowbody", "DLH", "DLH", None),
        ("A320_DLH_D-AIPA", "A320", "narrowbody", "DLH_D-AIPA", "DLH", "D-AIPA"),
        ("A320_BAW", "A320", "narrowbody", "BAW", "BAW", None),
        ("A320_AFR", "A320", "narrowbody", "AFR", "AFR", None),
        ("A320_EZY", "A320", "narrowbody", "EZY", "EZY", None),
        ("A321_DLH", "A321", "narrowbody", "DLH", "DLH", None),
        ("B738_RYR", "B738", "narrowbody", "RYR", "RYR", None),
        ("B738_KLM", "B738", "narrowbody", "KLM", "KLM", None),
        ("B77W_UAE", "B77W", "widebody", "UAE", "UAE", None),
        ("B77W_AFR", "B77W", "widebody", "AFR", "AFR", None),
        ("B77W_KLM", "B77W", "widebody", "KLM", "KLM", None),
        ("A333_DLH", "A333", "widebody", "DLH", "DLH", None),
        ("AT76_HOP", "AT76", "turboprop", "HOP", "HOP", None),
        ("AT76_AFR", "AT76", "turboprop", "AFR", "AFR", None),
    ]
    lines = ["# Airline liveries on the objects of XELT_Base.", "EXPORT_NAME XELT_Airlines",
             "DEPENDENCY XELT_Base", ""]
    for mid, icao, shape, tex, airline, liv in models:
        lines += ["OBJ8_AIRCRAFT %s" % mid,
                  "OBJ8 SOLID YES XELT_Base/objects/%s.obj XELT_Airlines/liveries/%s.png" % (shape, tex),
                  "ICAO %s" % icao, "AIRLINE %s %s" % (icao, airline)]
        if liv:
            lines.append("LIVERY %s %s %s" % (icao, airline, liv))
        lines.append("")
    with open(airl + "/xsb_aircraft.txt", "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
