#!/usr/bin/env bash
# Folders of one picture each, for add_photos_bench under /usr/bin/time -v: ordinary large photos
# in the formats read a row at a time, and pictures that are slow to decode.
#
#   bench/gen_slow_photos.sh DIR
#
#   DIR/tiff24 bmp24 psd24     6000x4000 photo as a scanner or an editor saves it
#   DIR/tiff100 bmp100 psd100  12240x8160 (100 M pixels)
#   DIR/jpeg61                 9504x6336 progressive JPEG, 4:4:4
#   DIR/jpeg107                11970x8978 progressive JPEG, 4:2:0 as cameras write it: just under
#                              the size the memory estimate keeps (107.7 MP)
#   DIR/deflate784             28000x28000 TIFF in one Deflate strip (a few MB), slow to inflate
#   DIR/arith                  12000x12000 grey progressive JPEG, arithmetic coding, 452 scans with
#                              the DC refinements last (a few KB)
#   DIR/png1                   60000x60000 1-bit PNG (a few hundred KB)
#
# Needs python3 and a C compiler with libjpeg. Existing folders are kept.
set -euo pipefail
dir=${1:?usage: gen_slow_photos.sh DIR}
mkdir -p "$dir"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# W H KIND OUT: a smooth picture with a fine texture, like a photo, as PPM, PGM, TIFF (strips of
# 16 rows), BMP (24-bit) or PSD (PackBits), written a row at a time; deflate: a smooth picture
# without the texture as a TIFF of one Deflate strip.
photo() {
  python3 - "$@" <<'PY'
import struct, sys
w, h, kind, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
red = bytes((x * 255 // w) for x in range(w))
blue = bytes(((x * 7) % 64 + 96) for x in range(w))
def row(y):
    r = bytearray(3 * w)
    r[0::3] = red
    r[1::3] = bytes([y * 255 // h]) * w
    r[2::3] = blue
    return r
out = open(path, "wb")
if kind == "ppm":
    out.write(b"P6 %d %d 255\n" % (w, h))
    for y in range(h):
        out.write(row(y))
elif kind == "tif":
    rps = 16
    strips = (h + rps - 1) // rps
    data = 8
    offsets = data + 3 * w * h
    counts = offsets + 4 * strips
    bps = counts + 4 * strips
    ifd = bps + 6
    out.write(b"II*\0" + struct.pack("<I", ifd))
    for y in range(h):
        out.write(row(y))
    out.write(b"".join(struct.pack("<I", data + 3 * w * rps * s) for s in range(strips)))
    out.write(b"".join(struct.pack("<I", 3 * w * min(rps, h - rps * s)) for s in range(strips)))
    out.write(struct.pack("<HHH", 8, 8, 8))
    tags = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 3, bps), (259, 3, 1, 1), (262, 3, 1, 2),
            (273, 4, strips, offsets), (277, 3, 1, 3), (278, 4, 1, rps), (279, 4, strips, counts), (284, 3, 1, 1)]
    out.write(struct.pack("<H", len(tags)))
    for tag, typ, n, v in tags:
        out.write(struct.pack("<HHII", tag, typ, n, v))
    out.write(struct.pack("<I", 0))
elif kind == "deflate":
    import zlib
    packer = zlib.compressobj(6)
    flat = bytes([128]) * w
    parts = []
    for y in range(h):
        r = row(y)
        r[2::3] = flat
        parts.append(packer.compress(bytes(r)))
    parts.append(packer.flush())
    data = b"".join(parts)
    bps = 8 + len(data) + (len(data) & 1)
    ifd = bps + 6
    out.write(b"II*\0" + struct.pack("<I", ifd) + data + b"\0" * (len(data) & 1))
    out.write(struct.pack("<HHH", 8, 8, 8))
    tags = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 3, bps), (259, 3, 1, 8), (262, 3, 1, 2),
            (273, 4, 1, 8), (277, 3, 1, 3), (278, 4, 1, h), (279, 4, 1, len(data)), (284, 3, 1, 1)]
    out.write(struct.pack("<H", len(tags)))
    for tag, typ, n, v in tags:
        out.write(struct.pack("<HHII", tag, typ, n, v))
    out.write(struct.pack("<I", 0))
elif kind == "bmp":
    stride = (3 * w + 3) // 4 * 4
    out.write(b"BM" + struct.pack("<IHHI", 54 + stride * h, 0, 0, 54))
    out.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, stride * h, 2835, 2835, 0, 0))
    pad = b"\0" * (stride - 3 * w)
    for y in reversed(range(h)):
        r = row(y)
        r[0::3], r[2::3] = r[2::3], r[0::3]
        out.write(r + pad)
elif kind == "psd":
    def packbits(b):
        o = bytearray()
        for i in range(0, len(b), 128):
            part = b[i:i + 128]
            if part.count(part[0]) == len(part) and len(part) > 1:
                o += bytes([257 - len(part), part[0]])
            else:
                o += bytes([len(part) - 1]) + part
        return bytes(o)
    out.write(b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, h, w, 8, 3))
    out.write(struct.pack(">III", 0, 0, 0) + struct.pack(">H", 1))
    planes = []
    for c in range(3):
        if c == 1:
            planes.append([packbits(bytes([y * 255 // h]) * w) for y in range(h)])
        else:
            planes.append([packbits(red if c == 0 else blue)] * h)
    out.write(b"".join(struct.pack(">H", len(r)) for p in planes for r in p))
    for p in planes:
        for r in p:
            out.write(r)
PY
}

one() { # NAME FILE, made by the rest of the line into $tmp/out
  local name=$1 file=$2
  shift 2
  [ -s "$dir/$name/$file" ] && return
  mkdir -p "$dir/$name"
  "$@"
  mv "$tmp/out" "$dir/$name/$file"
}

for size in 24:6000x4000 100:12240x8160; do
  mp=${size%%:*} wh=${size#*:}
  w=${wh%x*} h=${wh#*x}
  one "tiff$mp" photo.tif photo "$w" "$h" tif "$tmp/out"
  one "bmp$mp" photo.bmp photo "$w" "$h" bmp "$tmp/out"
  one "psd$mp" photo.psd photo "$w" "$h" psd "$tmp/out"
done
one deflate784 photo.tif photo 28000 28000 deflate "$tmp/out"

# JPEGs through libjpeg, with scan scripts of our own.
cat > "$tmp/jpeg.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <jpeglib.h>
/* jpeg W H grey|colour|colour420 arith|plain OUT */
int main(int argc, char** argv)
{
    const int w = atoi(argv[1]), h = atoi(argv[2]), grey = !strcmp(argv[3], "grey"), arith = !strcmp(argv[4], "arith");
    const int sub420 = !strcmp(argv[3], "colour420");
    FILE* f = fopen(argv[5], "wb");
    struct jpeg_compress_struct c;
    struct jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = grey ? 1 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 92, TRUE);
    if (!sub420) /* the defaults are 4:2:0 */
        for (int i = 0; i < c.num_components; ++i)
            c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1; /* 4:4:4 */
    static jpeg_scan_info scans[452];
    int n = 0;
    if (arith) {
        /* Each AC coefficient in its own scan, refined bit by bit; the DC refinements last. */
        c.arith_code = TRUE;
        scans[n++] = (jpeg_scan_info){1, {0}, 0, 0, 0, 10};
        for (int k = 1; k < 64; ++k)
            scans[n++] = (jpeg_scan_info){1, {0}, k, k, 0, 6};
        for (int al = 5; al >= 0; --al)
            for (int k = 1; k < 64; ++k)
                scans[n++] = (jpeg_scan_info){1, {0}, k, k, al + 1, al};
        for (int al = 9; al >= 0; --al)
            scans[n++] = (jpeg_scan_info){1, {0}, 0, 0, al + 1, al};
        c.scan_info = scans;
        c.num_scans = n;
    } else {
        jpeg_simple_progression(&c);
    }
    jpeg_start_compress(&c, TRUE);
    unsigned char* row = malloc((size_t)w * 3);
    while (c.next_scanline < c.image_height) {
        const int y = c.next_scanline;
        for (int x = 0; x < w; ++x) {
            if (grey) {
                row[x] = 128;
                continue;
            }
            row[3 * x] = x * 255 / w;
            row[3 * x + 1] = y * 255 / h;
            row[3 * x + 2] = (x * 7 + y * 3) % 64 + 96;
        }
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    fclose(f);
    return 0;
}
C
cc -O2 -o "$tmp/jpeg" "$tmp/jpeg.c" -ljpeg
one jpeg61 photo.jpg "$tmp/jpeg" 9504 6336 colour plain "$tmp/out"
one jpeg107 photo.jpg "$tmp/jpeg" 11970 8978 colour420 plain "$tmp/out"
one arith photo.jpg "$tmp/jpeg" 12000 12000 grey arith "$tmp/out"

if [ ! -s "$dir/png1/photo.png" ]; then
  mkdir -p "$dir/png1"
  python3 "$(dirname "$0")/flat_png.py" 60000 60000 1 0 255 "$tmp/out"
  mv "$tmp/out" "$dir/png1/photo.png"
fi
ls -lR "$dir" | grep -v '^total'
