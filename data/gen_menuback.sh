#!/usr/bin/env bash
# Menu background pictures: <DataDir>/MenuBack/01.jpg ... drawn with ImageMagick's convert from
# our own drawing commands (gradients, soft shapes, light circles, textures). 720x540, the PAL
# canvas; NTSC menus scale them down. Pictures that exist are left alone.
set -euo pipefail
data=${1:?usage: gen_menuback.sh <DataDir>}
out="$data/MenuBack"
mkdir -p "$out"
W=720
H=540

# Draw commands for soft circles, the same each run: count, seed, min and max radius, then
# "r,g,b" colours to pick from.
circles() {
    local n=$1 seed=$2 rmin=$3 rmax=$4
    shift 4
    awk -v n="$n" -v seed="$seed" -v rmin="$rmin" -v rmax="$rmax" -v w="$W" -v h="$H" -v cols="$*" 'BEGIN {
        srand(seed); k = split(cols, c, " ");
        for (i = 0; i < n; i++) {
            x = int(rand() * w); y = int(rand() * h); r = int(rmin + rand() * (rmax - rmin));
            a = 0.12 + rand() * 0.30; col = c[1 + int(rand() * k)];
            printf "fill rgba(%s,%.2f) circle %d,%d %d,%d ", col, a, x, y, x + r, y;
        }
    }'
}

# make NAME convert-arguments...: writes NAME unless it exists; a half-written file never stays.
make() {
    local name=$1
    shift
    [ -e "$out/$name" ] && return 0
    local tmp="$out/.tmp-$name"
    convert "$@" -strip -quality 90 "jpeg:$tmp"
    mv -f "$tmp" "$out/$name"
}

# 01 evening blue with light circles
make 01.jpg -size ${W}x${H} gradient:'#0d1b3d'-'#3f7cc4' \
    \( -size ${W}x${H} xc:none -draw "$(circles 70 11 8 70 '255,255,255' '170,210,255' '255,230,170')" -blur 0x6 \) \
    -composite \
    \( -size ${W}x${H} xc:none -draw "$(circles 25 12 4 16 '255,255,255' '200,230,255')" -blur 0x1.5 \) \
    -composite

# 02 sunset: warm sky over layered soft hills
make 02.jpg -size ${W}x${H} gradient:'#ffcf7a'-'#c2456e' \
    \( -size ${W}x${H} xc:none -fill 'rgba(255,245,200,0.55)' -draw "circle 520,300 520,230" -blur 0x25 \) -composite \
    -fill 'rgba(120,40,90,0.55)' -draw "path 'M 0,420 C 180,330 330,470 520,390 S 700,360 720,380 L 720,540 L 0,540 Z'" \
    -fill 'rgba(70,20,60,0.75)' -draw "path 'M 0,480 C 200,420 380,520 560,460 S 700,450 720,470 L 720,540 L 0,540 Z'" \
    -blur 0x1

# 03 spring green, a glow and soft leaves of light
make 03.jpg -size ${W}x${H} radial-gradient:'#d9f2b4'-'#2f6b3a' \
    \( -size ${W}x${H} xc:none -draw "$(circles 40 31 20 90 '255,255,220' '200,255,170' '240,255,200')" -blur 0x12 \) \
    -composite

# 04 teal clouds from a fractal texture
make 04.jpg -seed 41 -size 96x72 plasma:'#0e5e6f'-'#9ee0d8' -blur 0x2 -resize ${W}x${H}! -blur 0x6 \
    -modulate 100,70,100 \
    \( -size ${W}x${H} gradient:'rgba(255,255,255,0.25)'-'rgba(0,30,40,0.45)' \) -composite

# 05 night sky: deep blue, a soft glow and small stars
make 05.jpg -size ${W}x${H} gradient:'#02030f'-'#1c2a5c' \
    \( -size ${W}x${H} xc:none -fill 'rgba(120,140,255,0.35)' -draw "ellipse 200,420 320,120 0,360" -blur 0x40 \) -composite \
    \( -size ${W}x${H} xc:none -draw "$(circles 160 51 1 3 '255,255,255' '255,240,200' '200,220,255')" \) -composite \
    \( -size ${W}x${H} xc:none -draw "$(circles 20 52 3 6 '255,255,255')" -blur 0x2 \) -composite

# 06 pastel diagonal with soft waves
make 06.jpg -size ${H}x${W} gradient:'#fbd3e9'-'#bbd2f5' -rotate 90 -resize ${W}x${H}! \
    -fill none -strokewidth 18 \
    -stroke 'rgba(255,255,255,0.35)' -draw "path 'M -20,180 C 160,80 320,280 520,170 S 760,120 760,120'" \
    -stroke 'rgba(255,255,255,0.25)' -draw "path 'M -20,300 C 200,200 360,400 560,290 S 760,250 760,250'" \
    -stroke 'rgba(255,255,255,0.18)' -draw "path 'M -20,420 C 180,330 380,520 580,410 S 760,380 760,380'" \
    -blur 0x3

# 07 warm paper: fine grain with a gentle emboss and a vignette
make 07.jpg -seed 71 -size ${W}x${H} xc:gray50 -attenuate 0.6 +noise Gaussian -colorspace Gray -blur 0x1.2 \
    -shade 120x50 -auto-level -colorspace sRGB -type TrueColor +level-colors '#c9b28a','#f4ead6' \
    \( -size ${W}x${H} radial-gradient:'rgba(0,0,0,0)'-'rgba(70,45,20,0.45)' \) -composite

# 08 violet light circles
make 08.jpg -size ${W}x${H} gradient:'#2a0f3f'-'#8a3f8f' \
    \( -size ${W}x${H} xc:none -draw "$(circles 55 81 15 80 '255,170,230' '255,220,160' '200,160,255')" -blur 0x8 \) \
    -composite \
    \( -size ${W}x${H} xc:none -draw "$(circles 30 82 5 20 '255,255,255' '255,200,240')" -blur 0x2 \) \
    -composite
