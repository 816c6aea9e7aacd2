#!/usr/bin/env bash
# Writes the picture fuzz target's seeds of every kind the loader reads besides BMP, GIF, JPEG,
# PNG, TGA, TIFF and WMF (which are there already): each PNM kind at 8 and 16 bits, icons with a
# bitmap and with a PNG entry, a cursor, PCX, DCX, PSD, WBMP, JPEG 2000 and a DNG. Each is a
# small picture of four coloured quarters, so that a few mutations reach the pixels.
#
#   fuzz/make_picture_seeds.sh [DIR]     (default: fuzz/seeds/picture)
#
# Needs ImageMagick's convert (with its JPEG 2000 coder) and python3.
set -euo pipefail
dir=${1:-"$(dirname "$0")/seeds/picture"}
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 8 x 6: red, green / blue, white.
convert -size 4x3 xc:red -size 4x3 xc:lime +append \( -size 4x3 xc:blue -size 4x3 xc:white +append \) \
    -append -strip "$work/quads.png"
q=$work/quads.png

convert "$q" -compress none pbm:"$dir/plain.pbm"                 # P1
convert "$q" -compress none -depth 8 pgm:"$dir/plain.pgm"         # P2
convert "$q" -compress none -depth 16 pgm:"$dir/plain16.pgm"
convert "$q" -compress none -depth 8 ppm:"$dir/plain.ppm"         # P3
convert "$q" -compress none -depth 16 ppm:"$dir/plain16.ppm"
convert "$q" pbm:"$dir/small.pbm"                                 # P4
convert "$q" -depth 8 pgm:"$dir/small.pgm"                        # P5
convert "$q" -depth 16 pgm:"$dir/small16.pgm"
convert "$q" -depth 8 ppm:"$dir/small.ppm"                        # P6
convert "$q" -depth 16 ppm:"$dir/small16.ppm"
convert "$q" -depth 8 pam:"$dir/small.pam"                        # P7

convert "$q" -type palette pcx:"$dir/small.pcx"
convert "$q" -type palette dcx:"$dir/small.dcx"
convert "$q" -type truecolor psd:"$dir/small.psd"
convert "$q" -monochrome wbmp:"$dir/small.wbmp"
convert "$q" ico:"$dir/bitmap.ico"
convert "$q" cur:"$dir/small.cur"
convert "$q" jp2:"$dir/small.jp2"
convert "$q" j2k:"$dir/small.j2k"

python3 - "$q" "$dir" <<'EOF'
import struct, sys

png_path, out = sys.argv[1], sys.argv[2]

# An icon whose one entry is the PNG file itself.
png = open(png_path, 'rb').read()
w, h = struct.unpack('>II', png[16:24])
ico = struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', w, h, 0, 0, 1, 32, len(png), 22) + png
open(out + '/png_entry.ico', 'wb').write(ico)

# A DNG of the same quarters as an RGGB mosaic of 16-bit samples, uncompressed.
W, H = 8, 6
def colour(x, y):
    return [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)][(y >= 3) * 2 + (x >= 4)]
data = b''
for y in range(H):
    for x in range(W):
        r, g, b = colour(x, y)
        site = (y % 2) * 2 + (x % 2)
        v = r if site == 0 else b if site == 3 else g
        data += struct.pack('<H', v * 4000 // 255)
entries = [  # tag, type, count, little-endian value
    (254, 4, 1, struct.pack('<I', 0)),
    (256, 4, 1, struct.pack('<I', W)),
    (257, 4, 1, struct.pack('<I', H)),
    (258, 3, 1, struct.pack('<H', 16)),
    (259, 3, 1, struct.pack('<H', 1)),
    (262, 3, 1, struct.pack('<H', 32803)),
    (271, 2, 10, b'Frameloom\0'),
    (272, 2, 5, b'Seed\0'),
    (273, 4, 1, None),  # the strip's offset, known once the rest is laid out
    (274, 3, 1, struct.pack('<H', 1)),
    (277, 3, 1, struct.pack('<H', 1)),
    (278, 4, 1, struct.pack('<I', H)),
    (279, 4, 1, struct.pack('<I', len(data))),
    (284, 3, 1, struct.pack('<H', 1)),
    (33421, 3, 2, struct.pack('<HH', 2, 2)),
    (33422, 1, 4, bytes([0, 1, 1, 2])),
    (50706, 1, 4, bytes([1, 4, 0, 0])),
    (50708, 2, 15, b'Frameloom Seed\0'),
    (50717, 4, 1, struct.pack('<I', 4095)),
    (50721, 10, 9, b''.join(struct.pack('<ii', int(i % 4 == 0), 1) for i in range(9))),
    (50728, 5, 3, struct.pack('<IIIIII', 1, 1, 1, 1, 1, 1)),
    (50778, 3, 1, struct.pack('<H', 21)),
]
ifd_size = 2 + 12 * len(entries) + 4
extra = b''
offsets = {}
for tag, typ, count, value in entries:
    if value is not None and len(value) > 4:
        offsets[tag] = 8 + ifd_size + len(extra)
        extra += value + (b'\0' if len(value) % 2 else b'')
data_offset = 8 + ifd_size + len(extra)
ifd = struct.pack('<H', len(entries))
for tag, typ, count, value in entries:
    if value is None:
        value = struct.pack('<I', data_offset)
    field = struct.pack('<I', offsets[tag]) if tag in offsets else value.ljust(4, b'\0')
    ifd += struct.pack('<HHI', tag, typ, count) + field
ifd += struct.pack('<I', 0)
open(out + '/small.dng', 'wb').write(b'II*\0' + struct.pack('<I', 8) + ifd + extra + data)
EOF
