#!/usr/bin/env bash
# Writes the picture fuzz target's seeds of every kind the loader reads besides BMP, PNG, TGA,
# TIFF and WMF (which are there already, with a plain JPEG): each PNM kind at 8 and 16 bits, icons
# with a bitmap and with a PNG entry, a cursor, PCX, DCX, PSD, WBMP, JPEG 2000, a DNG, GIFs with
# what real GIFs hold (comment, loop count, plain text and control extensions, transparency, a
# local colour table, interlaced rows, several pictures, a picture larger than the screen or off
# it, stray bytes before the picture), JPEGs with what libjpeg passes over between segments
# (stray bytes, FF 00 among them, fill bytes, a comment of length 0), and JPEGs with what libjpeg
# only warns about (a JFIF version of 0.02, no end marker, baseline and progressive), and a baseline
# JPEG in two scans, luma then chroma. Each is a small picture of four coloured quarters, so that a
# few mutations reach the pixels.
#
#   fuzz/make_picture_seeds.sh [DIR]     (default: fuzz/seeds/picture)
#
# Needs ImageMagick's convert (with its JPEG 2000 coder), jpegtran and python3.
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

python3 - "$dir" <<'EOF'
import struct, sys

out = sys.argv[1]
W, H = 8, 6
TABLE = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255])  # red, green, blue, white

def quads(w=W, h=H):
    return [[(y >= h // 2) * 2 + (x >= w // 2) for x in range(w)] for y in range(h)]

def sub_blocks(data):
    return b''.join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255)) + b'\0'

def lzw(pixels, min_size=2):
    # Literal codes only, with a clear code before the table would widen them: any reader takes it.
    clear = 1 << min_size
    width = min_size + 1
    per_clear = (1 << width) - (clear + 2)
    codes = []
    for i, p in enumerate(pixels):
        if i % per_clear == 0:
            codes.append(clear)
        codes.append(p)
    codes.append(clear + 1)
    acc = bits = 0
    data = bytearray()
    for c in codes:
        acc |= c << bits
        bits += width
        while bits >= 8:
            data.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        data.append(acc)
    return bytes([min_size]) + sub_blocks(bytes(data))

def picture(rows, x=0, y=0, table=None, interlaced=False):
    h, w = len(rows), len(rows[0])
    order = list(range(h))
    if interlaced:
        order = list(range(0, h, 8)) + list(range(4, h, 8)) + list(range(2, h, 4)) + list(range(1, h, 2))
    flags = (0x40 if interlaced else 0) | (0x81 if table else 0)
    desc = b',' + struct.pack('<HHHHB', x, y, w, h, flags) + (table or b'')
    return desc + lzw([p for r in order for p in rows[r]])

def control(delay=0, transparent=None, dispose=0):
    flags = (dispose << 2) | (1 if transparent is not None else 0)
    return b'!\xf9\x04' + struct.pack('<BHB', flags, delay, transparent or 0) + b'\0'

def gif(body, sw=W, sh=H, table=TABLE):
    screen = struct.pack('<HHBBB', sw, sh, 0x91 if table else 0x10, 0, 0)
    return b'GIF89a' + screen + (table or b'') + body + b';'

comment = b'!\xfe' + sub_blocks(b'Made for the fuzz target')
loop = b'!\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00'
plain_text = b'!\x01\x0c' + struct.pack('<HHHHBBBB', 0, 0, W, H, 4, 6, 3, 0) + sub_blocks(b'Hi')
swapped = bytes(TABLE[6:] + TABLE[:6])
other = [[3 - p for p in r] for r in quads()]

seeds = {
    'extensions.gif': gif(comment + loop + plain_text + control(10) + picture(quads())),
    'transparent.gif': gif(control(transparent=3) + picture(quads())),
    'local_table.gif': gif(picture(quads(), table=swapped), table=None),
    'interlaced.gif': gif(picture(quads(W, 20), interlaced=True), sh=20),
    'frames.gif': gif(loop + control(20, dispose=2) + picture(quads()) + control(20, transparent=0) +
                      picture(other, table=swapped) + control(20) + picture(quads(4, 3), 2, 2)),
    'larger_than_screen.gif': gif(picture(quads()), sw=4, sh=3),
    'off_screen.gif': gif(picture(quads(), 100, 50)),
    'stray_bytes.gif': gif(b'\0\0\x01\x02' + picture(quads())),
}
for name, data in seeds.items():
    open(out + '/' + name, 'wb').write(data)
EOF
# Every GIF seed is one ImageMagick decodes whole.
for f in "$dir"/*.gif; do convert -regard-warnings "$f" null:; done

# JPEGs with bytes between their segments that libjpeg passes over, and with a JFIF version or an
# end that libjpeg only warns about: each decodes whole, with no warning but those.
convert "$q" -quality 90 -sampling-factor 2x2 jpg:"$work/plain.jpg"
convert "$q" -quality 90 -sampling-factor 2x2 -interlace JPEG jpg:"$work/progressive.jpg"
python3 - "$work/plain.jpg" "$work/progressive.jpg" "$dir" <<'EOF'
import sys

jpeg, progressive, out = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read(), sys.argv[3]

def before(b, marker, extra):
    at = b.index(marker)
    return b[:at] + extra + b[at:]

quant, frame, huffman, scan = b'\xff\xdb', b'\xff\xc0', b'\xff\xc4', b'\xff\xda'
stray = before(jpeg, quant, b'\xff\x00')
stray = before(stray, frame, b'x\xff\x00y')
stray = before(stray, huffman, b'\xff\xff\xff')
stray = before(stray, scan, b'junk')
seeds = {
    'zero_after_start.jpg': jpeg[:2] + b'\xff\x00' + jpeg[2:],
    'stray_bytes.jpg': stray,
    'empty_comment.jpg': before(jpeg[:2] + b'\xff\xfe\x00\x00' + jpeg[2:], frame, b'\xff\xfe\x00\x00'),
}
jfif = jpeg.index(b'JFIF\x00')
seeds['jfif_0.02.jpg'] = jpeg[:jfif + 5] + b'\x00\x02' + jpeg[jfif + 7:]
assert jpeg.endswith(b'\xff\xd9') and progressive.endswith(b'\xff\xd9')
seeds['no_end_marker.jpg'] = jpeg[:-2]
seeds['progressive_no_end_marker.jpg'] = progressive[:-2]
for name, data in seeds.items():
    open(out + '/' + name, 'wb').write(data)
EOF
printf '0;\n1 2;\n' >"$work/luma_then_chroma.scans"
jpegtran -scans "$work/luma_then_chroma.scans" -outfile "$dir/two_scans.jpg" "$work/plain.jpg"
for f in "$dir"/zero_after_start.jpg "$dir"/stray_bytes.jpg "$dir"/empty_comment.jpg "$dir"/jfif_0.02.jpg \
    "$dir"/no_end_marker.jpg "$dir"/progressive_no_end_marker.jpg "$dir"/two_scans.jpg; do
    size=$(convert "$f" -format '%wx%h' info: 2>"$work/warnings")
    if [ "$size" != 8x6 ] ||
        grep -Ev 'extraneous bytes before marker|unknown JFIF revision|Premature end of JPEG file' "$work/warnings" >&2; then
        echo "$f does not decode whole" >&2
        exit 1
    fi
done
