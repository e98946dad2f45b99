#!/usr/bin/env python3
"""Reads a thumbnail cache file by its published layout alone and prints
what it holds, one line per part, for the cache tests to compare.

Layout: a 24-byte header (int32 magic 127, int32 version 103, 10 bytes of
application name, 2 zero bytes, int32 entry count), then entries back to
back: a 56-byte record (int32 name length, int32 reserved, int32 data size,
int32 thumbnail width, int32 thumbnail height, 4 unused bytes, float64 time
written, float64 source file date, int32 source file size, int32 source
width, int32 source height, int32 reserved), the name, the data. All
little-endian; dates are days since 1899-12-30 in local time.
"""
import struct
import sys

def main(path):
    data = open(path, "rb").read()
    magic, version = struct.unpack_from("<ii", data, 0)
    app = data[8:18]
    pad = data[18:20]
    (count,) = struct.unpack_from("<i", data, 20)
    print("header magic=%d version=%d app=%s pad=%s count=%d"
          % (magic, version, app.hex(), pad.hex(), count))
    pos = 24
    while pos + 56 <= len(data):
        (namelen, res, size, tw, th, unused, written, date, fsize, sw, sh,
         res2) = struct.unpack_from("<iiiii4sddiiii", data, pos)
        name = data[pos + 56:pos + 56 + namelen]
        body = data[pos + 56 + namelen:pos + 56 + namelen + size]
        print("entry name=%s reserved=%d size=%d thumb=%dx%d unused=%s date=%.17g "
              "filesize=%d src=%dx%d reserved2=%d data=%s"
              % (name.decode("utf-8", "replace"), res, size, tw, th, unused.hex(),
                 date, fsize, sw, sh, res2, body.hex()))
        print("written %.17g" % written)
        pos += 56 + namelen + size
    print("end at=%d size=%d" % (pos, len(data)))

if __name__ == "__main__":
    main(sys.argv[1])
