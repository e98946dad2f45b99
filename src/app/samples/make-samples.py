#!/usr/bin/env python3
"""Makes the sample pictures that sit beside the built program, so a fresh
build shows a running slideshow from its default folder. Run from this folder;
the .bmp files it writes are committed."""
import math
import os
import struct
import subprocess
import tempfile


def write_bmp24(name, w, h, pixel):
    row = (w * 3 + 3) & ~3
    data = bytearray()
    for y in range(h - 1, -1, -1):
        line = bytearray()
        for x in range(w):
            r, g, b = pixel(x, y)
            line += bytes((b, g, r))
        line += b"\0" * (row - len(line))
        data += line
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 3780, 3780, 0, 0)
    with open(name, "wb") as f:
        f.write(header + info + data)


def clamp(v):
    return max(0, min(255, int(v)))


def sunset(x, y):
    # sky gradient, a sun, and a dark sea below the horizon
    t = y / 120
    r, g, b = 250 - 60 * t, 120 + 60 * t, 80 + 120 * t
    if (x - 110) ** 2 + (y - 70) ** 2 < 20 ** 2:
        r, g, b = 255, 220, 90
    if y > 80:
        s = (y - 80) / 40
        r, g, b = 40 + 30 * math.sin(x / 6 + y), 50 + 20 * s, 110 - 30 * s
    return clamp(r), clamp(g), clamp(b)


def mountains(x, y):
    ridge = 60 + 18 * math.sin(x / 17) + 9 * math.sin(x / 5.3)
    if y < ridge:
        return clamp(120 + y), clamp(170 + y / 2), 240
    snow = y < ridge + 6
    return (235, 235, 240) if snow else (clamp(50 + y / 3), clamp(110 - y / 4), 60)


def tiles(x, y):
    cx, cy = x // 20, y // 20
    base = [(230, 80, 70), (250, 200, 60), (70, 160, 90), (60, 120, 210)][(cx + 2 * cy) % 4]
    edge = x % 20 in (0, 19) or y % 20 in (0, 19)
    return (245, 245, 245) if edge else base


def rings(x, y):
    d = math.hypot(x - 80, y - 60)
    v = (math.sin(d / 4) + 1) / 2
    return clamp(40 + 200 * v), clamp(40 + 120 * (1 - v)), clamp(120 + 100 * v)


def dunes(x, y):
    crest = 70 + 12 * math.sin(x / 23 + 1) + 6 * math.sin(x / 7)
    if y < crest:
        return clamp(90 + y), clamp(140 + y), clamp(210 + y / 4)
    shade = math.sin((x + y) / 9) * 18
    return clamp(220 + shade), clamp(170 + shade), clamp(100 + shade / 2)


for name, fn in (("01-sunset.bmp", sunset), ("02-mountains.bmp", mountains),
                 ("03-tiles.bmp", tiles), ("04-rings.bmp", rings)):
    write_bmp24(name, 160, 120, fn)

# One sample is a JPEG, written by libjpeg-turbo's cjpeg.
with tempfile.TemporaryDirectory() as tmp:
    bmp = os.path.join(tmp, "dunes.bmp")
    write_bmp24(bmp, 160, 120, dunes)
    subprocess.run(["cjpeg", "-quality", "85", "-outfile", "05-dunes.jpg", bmp], check=True)
