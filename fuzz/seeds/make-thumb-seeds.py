#!/usr/bin/env python3
"""Writes the seed cache files of fuzz_thumb from the published layout:
header (int32 127, int32 103, 10-byte name, 2 zero bytes, int32 count) and
entries (56-byte record, name, data), little-endian."""
import struct

# pic.jpg's date in the harness: 2023-11-14 22:13:20 UTC as days since 1899-12-30.
PIC_DATE = 45244 + 80000000 / 86400000.0
JPEG = bytes.fromhex("ffd8ffe000104a46494600010100000100010000ffd9")

def header(count, app=b"Lumvista"):
    return struct.pack("<ii", 127, 103) + app.ljust(10, b"\0")[:10] + b"\0\0" + struct.pack("<i", count)

def entry(name, data, date, tw=106, th=80):
    rec = struct.pack("<iiiii4sddiiii", len(name), 0, len(data), tw, th, b"\0" * 4,
                      45000.5, date, 1234, 640, 480, 0)
    return rec + name + data

seeds = {
    "two.dat": header(2) + entry(b"other.jpg", JPEG, 45000.0) + entry(b"pic.jpg", JPEG, PIC_DATE),
    "stale.dat": header(1) + entry(b"PIC.JPG", JPEG, 40000.0),
    "empty.dat": header(0),
    "miscounted.dat": header(9) + entry(b"pic.jpg", JPEG, PIC_DATE),
    "cut.dat": (header(2) + entry(b"pic.jpg", JPEG, PIC_DATE) + entry(b"x.jpg", JPEG, 1.0))[:-7],
}
for name, data in seeds.items():
    with open(name, "wb") as f:
        f.write(data)
