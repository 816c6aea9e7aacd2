#!/usr/bin/env bash
# Skin pictures of the main window, drawn with ImageMagick's convert into <DataDir>/Skin:
#   skin.bmp                 800x600 window picture; pure white (#FFFFFF) is outside the window,
#                            nothing inside is pure white
#   frame_*.bmp              the eight frame pieces, cut from skin.bmp at their places
#   nav_photos<n>.bmp, nav_menu<n>.bmp, nav_burn<n>.bmp
#                            page buttons "Add Photos", "Edit Menu", "Burn Disk" (126x42, 126x42, 125x42)
#   btn_help<n>.bmp, btn_min<n>.bmp, btn_close<n>.bmp
#                            corner buttons, 23x23
#   icon.png                 program icon, 256x256 with transparency
# Button states by number: 1 disabled (for page buttons: the current page), 2 pressed,
# 3 mouse over, 4 normal. Buttons are drawn over the part of skin.bmp they cover, so they sit
# seamlessly on the frame. Files that exist are left alone.
set -euo pipefail
data=${1:?usage: gen_skin.sh <DataDir>}
out="$data/Skin"
mkdir -p "$out"

font() { fc-match -f '%{file}' "$1"; }
BOLD=$(font 'Liberation Sans:bold')

# Palette: a blue title band fading down, a darker frame, the light page colour of the window.
BAND_TOP='#3f77a8'
BAND_BOTTOM='#234b72'
FRAME='#22476c'
FRAME_DARK='#183654'
OUTLINE='#112840'
PAGE='#f2f2f2'
PAGE_EDGE='#b9c7d6'
TEXT_LIGHT='#eef3f9'
TEXT_HOVER='#fbfcfd'
TEXT_DIM='#8fa8c2'
TEXT_DARK='#1f3f60'

W=800
H=600
BAND_H=58 # title band rows 0..57; the page area starts at row 58

# out_bmp NAME convert-arguments...: writes NAME as a 24-bit BMP unless it exists;
# a half-written file never stays.
out_bmp() {
    local name=$1
    shift
    [ -e "$out/$name" ] && return 0
    local tmp="$out/.tmp-$name"
    convert "$@" -alpha off -type TrueColor "BMP3:$tmp"
    mv -f "$tmp" "$out/$name"
}

# The window picture. Drawn without anti-aliasing at the outline so that the pixels just inside
# the rounded corners are never near-white: the window region is cut at pure white only.
out_bmp skin.bmp -size ${W}x${H} xc:"$PAGE" \
    \( -size ${W}x${BAND_H} gradient:"$BAND_TOP"-"$BAND_BOTTOM" \) -geometry +0+0 -composite \
    -fill 'rgba(255,255,255,0.18)' -draw "rectangle 0,1 $((W - 1)),1" \
    -fill 'rgba(0,0,0,0.22)' -draw "rectangle 0,$((BAND_H - 1)) $((W - 1)),$((BAND_H - 1))" \
    \( -size 17x$((H - BAND_H)) gradient:"$BAND_BOTTOM"-"$FRAME" \) -geometry +0+${BAND_H} -composite \
    \( -size 17x$((H - BAND_H)) gradient:"$BAND_BOTTOM"-"$FRAME" \) -geometry +783+${BAND_H} -composite \
    \( -size ${W}x37 gradient:"$FRAME"-"$FRAME_DARK" \) -geometry +0+563 -composite \
    -fill none -stroke "$PAGE_EDGE" -strokewidth 1 +antialias -draw "rectangle 16,${BAND_H} 783,563" \
    -stroke none -antialias \
    -fill 'rgba(0,0,0,0.25)' -draw "roundrectangle 17,15 45,43 6,6" \
    -fill '#f0a43a' -draw "roundrectangle 16,14 44,42 6,6" \
    -fill '#fff1d6' -draw "circle 36,22 36,25" \
    -fill '#fff1d6' -draw "polygon 19,39 28,25 35,33 38,29 41,39" \
    -font "$BOLD" -pointsize 22 \
    -fill 'rgba(0,0,0,0.30)' -annotate +56+37 'Slidedisc Studio' \
    -fill "$TEXT_LIGHT" -annotate +55+36 'Slidedisc Studio' \
    \( -size ${W}x${H} xc:white -fill black +antialias -draw "roundrectangle 0,0 $((W - 1)),$((H - 1)) 12,12" \) \
    -compose Lighten -composite -compose Over \
    -fill none -stroke "$OUTLINE" -strokewidth 1 +antialias -draw "roundrectangle 0,0 $((W - 1)),$((H - 1)) 12,12"

skin="$out/skin.bmp"

# The frame pieces at their places in the 800x600 window (the stretched ones at that size).
piece() { out_bmp "$1" "$skin" -crop "$2" +repage; }
piece frame_top_left.bmp 279x64+0+0
piece frame_top.bmp 434x58+279+0
piece frame_top_right.bmp 87x63+713+0
piece frame_left.bmp 17x495+0+64
piece frame_right.bmp 17x496+783+63
piece frame_bottom_left.bmp 21x41+0+559
piece frame_bottom.bmp 756x37+21+563
piece frame_bottom_right.bmp 23x41+777+559

# Glyphs at the left of a page button, drawn in a 16x16 box at (x, y) with colour c.
glyph() { # kind x y colour
    local k=$1 x=$2 y=$3 c=$4
    case $k in
    photos) # a picture with a hill and a sun
        echo "-fill none -stroke $c -strokewidth 1.6 -draw \"roundrectangle $x,$((y + 2)) $((x + 16)),$((y + 14)) 2,2\"" \
             "-stroke none -fill $c -draw \"polygon $((x + 2)),$((y + 13)) $((x + 7)),$((y + 7)) $((x + 10)),$((y + 10)) $((x + 12)),$((y + 8)) $((x + 15)),$((y + 13))\"" \
             "-draw \"circle $((x + 12)),$((y + 5)) $((x + 13)),$((y + 6))\"" ;;
    menu) # four menu buttons
        echo "-stroke none -fill $c" \
             "-draw \"roundrectangle $x,$((y + 1)) $((x + 6)),$((y + 7)) 1,1\"" \
             "-draw \"roundrectangle $((x + 9)),$((y + 1)) $((x + 15)),$((y + 7)) 1,1\"" \
             "-draw \"roundrectangle $x,$((y + 9)) $((x + 6)),$((y + 15)) 1,1\"" \
             "-draw \"roundrectangle $((x + 9)),$((y + 9)) $((x + 15)),$((y + 15)) 1,1\"" ;;
    burn) # a disc
        echo "-fill none -stroke $c -strokewidth 2 -draw \"circle $((x + 8)),$((y + 8)) $((x + 8)),$((y + 1))\"" \
             "-strokewidth 1.4 -draw \"circle $((x + 8)),$((y + 8)) $((x + 8)),$((y + 5))\"" \
             "-stroke none -fill $c -draw \"circle $((x + 8)),$((y + 8)) $((x + 8)),$((y + 7))\"" ;;
    esac
}

text_width() { convert -font "$BOLD" -pointsize 14 label:"$1" -format %w info:; }

# nav NAME KIND TEXT LEFT WIDTH: the four states of one page button at (LEFT, 17).
# Inactive pages are soft tabs standing in the title band (rows 4..40 of the 42); the current
# page is a tab in the page colour that joins the page area below.
nav() {
    local name=$1 kind=$2 text=$3 left=$4 w=$5 h=42
    local tw gx tx
    tw=$(text_width "$text")
    gx=$(((w - (16 + 6 + tw)) / 2))
    tx=$((gx + 22))
    local tab="roundrectangle 1,4 $((w - 2)),$((h + 8)) 7,7"
    local state fill stroke colour dx bottom
    for state in 1 2 3 4; do
        dx=0
        bottom=$((h - 2)) # the band's last row
        case $state in
        1) fill=$PAGE; stroke=$PAGE_EDGE; colour=$TEXT_DARK; bottom=$((h - 1)) ;;
        2) fill='rgba(8,24,44,0.35)'; stroke='rgba(255,255,255,0.18)'; colour=$TEXT_LIGHT; dx=1 ;;
        3) fill='rgba(255,255,255,0.24)'; stroke='rgba(255,255,255,0.45)'; colour=$TEXT_HOVER ;;
        4) fill='rgba(255,255,255,0.10)'; stroke='rgba(255,255,255,0.22)'; colour=$TEXT_LIGHT ;;
        esac
        [ -e "$out/${name}${state}.bmp" ] && continue
        eval "out_bmp ${name}${state}.bmp \"\$skin\" -crop ${w}x${h}+${left}+17 +repage \
            \\( -size ${w}x$((bottom + 1)) xc:none -fill '$fill' -stroke '$stroke' -strokewidth 1 -draw '$tab' \\) \
            -geometry +0+0 -composite \
            $(glyph "$kind" $((gx + dx)) $((13 + dx)) "'$colour'") \
            -stroke none -fill '$colour' -font \"\$BOLD\" -pointsize 14 -annotate +$((tx + dx))+$((26 + dx)) \"\$text\""
    done
}
nav nav_photos photos 'Add Photos' 301 126
nav nav_menu menu 'Edit Menu' 438 126
nav nav_burn burn 'Burn Disk' 567 125

# corner NAME KIND LEFT: the four states of a 23x23 corner button at (LEFT, 11).
corner() {
    local name=$1 kind=$2 left=$3
    local state fill colour dx mark
    for state in 1 2 3 4; do
        dx=0
        case $state in
        1) fill='rgba(255,255,255,0.04)'; colour=$TEXT_DIM ;;
        2) fill='rgba(8,24,44,0.40)'; colour=$TEXT_LIGHT; dx=1 ;;
        3) fill='rgba(255,255,255,0.26)'; colour=$TEXT_HOVER
           [ "$kind" = close ] && fill='#d9534f' ;;
        4) fill='rgba(255,255,255,0.12)'; colour=$TEXT_LIGHT ;;
        esac
        case $kind in
        help) mark=(-stroke none -fill "$colour" -font "$BOLD" -pointsize 15 -gravity center
                    -annotate +$((dx))+$((dx)) '?' -gravity northwest) ;;
        min) mark=(-stroke "$colour" -strokewidth 2 -draw "line $((7 + dx)),$((14 + dx)) $((15 + dx)),$((14 + dx))") ;;
        close) mark=(-stroke "$colour" -strokewidth 2
                     -draw "line $((7 + dx)),$((7 + dx)) $((15 + dx)),$((15 + dx))"
                     -draw "line $((15 + dx)),$((7 + dx)) $((7 + dx)),$((15 + dx))") ;;
        esac
        out_bmp "${name}${state}.bmp" "$skin" -crop 23x23+${left}+11 +repage \
            -stroke none -fill "$fill" -draw "circle 11,11 11,1" "${mark[@]}"
    done
}
corner btn_help help 712
corner btn_min min 736
corner btn_close close 760

# The program icon: a photo leaning on a disc, on a rounded tile in the band's colours.
if [ ! -e "$out/icon.png" ]; then
    tmp="$out/.tmp-icon.png"
    convert -size 256x256 xc:none \
        \( -size 256x256 gradient:"$BAND_TOP"-"$FRAME_DARK" \
           \( -size 256x256 xc:black -fill white -draw "roundrectangle 8,8 247,247 44,44" \) \
           -alpha off -compose CopyOpacity -composite \) -compose Over -composite \
        -fill '#dfe8f2' -draw "circle 150,140 150,46" \
        -fill '#a9bfd6' -draw "circle 150,140 150,82" \
        -fill "$FRAME_DARK" -draw "circle 150,140 150,118" \
        -fill 'rgba(0,0,0,0.28)' -draw "affine 0.86,-0.24,0.24,0.86,44,40 roundrectangle 6,92 126,190 8,8" \
        -fill '#fbf7ef' -draw "affine 0.86,-0.24,0.24,0.86,44,40 roundrectangle 0,86 120,184 8,8" \
        -fill '#f0a43a' -draw "affine 0.86,-0.24,0.24,0.86,44,40 rectangle 10,96 110,160" \
        -fill '#fff1d6' -draw "affine 0.86,-0.24,0.24,0.86,44,40 circle 88,114 88,124" \
        -fill '#c4622d' -draw "affine 0.86,-0.24,0.24,0.86,44,40 polygon 10,160 44,118 70,146 84,132 110,160" \
        "PNG32:$tmp"
    mv -f "$tmp" "$out/icon.png"
fi
