#!/usr/bin/env python3
# A PNG of one flat colour, written a row at a time, so that very large ones cost little to make:
#
#   flat_png.py WIDTH HEIGHT BIT_DEPTH COLOUR_TYPE FILL_BYTE OUT
#
# Every byte of every row is FILL_BYTE (0 black, 255 white).
import struct
import sys
import zlib

w, h, depth, colour, fill = (int(a) for a in sys.argv[1:6])
channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
out = open(sys.argv[6], "wb")


def chunk(kind, data):
    out.write(struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data)))


out.write(b"\x89PNG\r\n\x1a\n")
chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 0))
z = zlib.compressobj(9)
row = b"\x00" + bytes([fill]) * ((w * channels * depth + 7) // 8)
chunk(b"IDAT", b"".join(z.compress(row) for _ in range(h)) + z.flush())
chunk(b"IEND", b"")
out.close()
