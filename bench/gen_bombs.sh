#!/usr/bin/env bash
# A folder of memory bombs for add_photos_bench: six black 10900x10900 PNGs of about 347 KB each
# (356 MB of pixels apiece) and four 1 GiB files of zeros named .jpg (sparse, so they take no disk).
#
#   bench/gen_bombs.sh DIR
#
# Files that exist are left alone; a half-written file never stays.
set -euo pipefail
dir=${1:?usage: gen_bombs.sh DIR}
mkdir -p "$dir"

png="$dir/bomb_1.png"
if [ ! -s "$png" ]; then
  python3 "$(dirname "$0")/flat_png.py" 10900 10900 8 2 0 "$png.part"
  mv "$png.part" "$png"
fi
for k in 2 3 4 5 6; do
  [ -s "$dir/bomb_$k.png" ] || cp "$png" "$dir/bomb_$k.png"
done
for k in 1 2 3 4; do
  f="$dir/zeros_$k.jpg"
  [ -s "$f" ] || truncate -s 1G "$f"
done
ls -l "$dir"
