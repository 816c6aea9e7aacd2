#!/usr/bin/env bash
# A folder of slow metafiles for add_photos_bench and render_bench: COUNT copies (default 20) of a
# 20 MB Windows metafile whose outline of 5 million points zigzags across the picture with a wide
# pen. Each one is still drawing when the metafile time limit ends it.
#
#   bench/gen_metafiles.sh DIR [COUNT]
#
# Files that exist are left alone; a half-written file never stays.
set -euo pipefail
dir=${1:?usage: gen_metafiles.sh DIR [COUNT]}
count=${2:-20}
mkdir -p "$dir"

first="$dir/slow_01.wmf"
if [ ! -s "$first" ]; then
  python3 - "$first.part" <<'PY'
import struct, sys
side, points = 1000, 5_000_000
recs = [struct.pack("<IH2H", 5, 0x020B, 0, 0), struct.pack("<IH2H", 5, 0x020C, side, side),
        struct.pack("<IH5H", 8, 0x02FA, 0, side // 5, 0, 0, 0), struct.pack("<IHH", 4, 0x012D, 0)]
largest, done = 8, 0
while done < points:
    n = min(points - done, 65535)
    words = 4 + 2 * n
    largest = max(largest, words)
    xy = []
    for i in range(done, done + n):
        xy += [side if i % 2 else 0, side if (i // 2) % 2 else 0]
    recs.append(struct.pack("<IHH", words, 0x0325, n) + struct.pack("<%dH" % (2 * n), *xy))
    done += n
recs.append(struct.pack("<IH", 3, 0))
body = b"".join(recs)
head = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, side, side, 96, 0)
check = 0
for i in range(0, 20, 2):
    check ^= head[i] | (head[i + 1] << 8)
head += struct.pack("<H", check)
head += struct.pack("<HHHIHIH", 1, 9, 0x0300, (18 + len(body)) // 2, 1, largest, 0)
open(sys.argv[1], "wb").write(head + body)
PY
  mv "$first.part" "$first"
fi
for k in $(seq 2 "$count"); do
  f=$(printf '%s/slow_%02d.wmf' "$dir" "$k")
  [ -s "$f" ] || cp "$first" "$f"
done
ls -l "$dir" | head -5
