#!/usr/bin/env bash
# A mixed set of photo-like JPEGs for the benches, like a folder of desktop backgrounds:
# 16 pictures from 1.3 to 18 megapixels, landscape and portrait, detailed and noisy so that the
# files have a camera's sizes; three of them progressive at quality 100.
#
#   bench/gen_photos.sh DIR [COPIES]
#
# Writes DIR/cK_NN_WxH.jpg for K = 1..COPIES (default 1): the same 16 pictures COPIES times, for
# larger sets. Pictures that exist are left alone; a half-written file never stays.
set -euo pipefail
dir=${1:?usage: gen_photos.sh DIR [COPIES]}
copies=${2:-1}
mkdir -p "$dir"

# width height quality progressive
set_list=(
  "1280 1024 90 0"
  "1600 1200 92 0"
  "1200 1600 90 0"
  "1920 1080 90 0"
  "2048 1536 88 0"
  "2560 1440 92 0"
  "2560 1600 100 1"
  "3000 2000 90 0"
  "2816 2112 85 0"
  "3264 2448 90 0"
  "3840 2160 92 0"
  "4000 3000 100 1"
  "4288 2848 90 0"
  "4608 3456 88 0"
  "5184 3456 90 0"
  "4896 3672 100 1"
)

master() {
  local n=$1 w=$2 h=$3 q=$4 prog=$5
  local out
  out=$(printf '%s/c1_%02d_%dx%d.jpg' "$dir" "$n" "$w" "$h")
  [ -s "$out" ] && { echo "$out"; return; }
  # Cameras store colour at half width (4:2:2); the quality-100 progressive ones keep it whole.
  local interlace=None sampling=2x1
  [ "$prog" = 1 ] && { interlace=Plane; sampling=1x1; }
  # A soft landscape of colour (plasma), some sharp structure (a swirled gradient blended in),
  # then sensor-like noise: compresses about as badly as a real photo does.
  convert -seed "$((n * 7919))" -size "${w}x${h}" plasma:fractal \
    \( -size "${w}x${h}" gradient:'#203050-#e0c080' -swirl $((n * 37 % 300 + 30)) \) \
    -compose blend -define compose:args=40 -composite \
    -attenuate 0.4 +noise Gaussian \
    -sampling-factor "$sampling" -quality "$q" -interlace "$interlace" "$out.part.jpg"
  mv "$out.part.jpg" "$out"
  echo "$out"
}

n=0
for entry in "${set_list[@]}"; do
  n=$((n + 1))
  # shellcheck disable=SC2086
  src=$(master $n $entry)
  for ((k = 2; k <= copies; k++)); do
    copy="$dir/c${k}_${src##*/c1_}"
    [ -s "$copy" ] || cp "$src" "$copy"
  done
done
