#!/usr/bin/env bash
# Makes the program's music: Music/blank.mp3 (30 s of silence), Music/a1.mp3 (default album music)
# and Music/m1.mp3 (default menu music). The music is synthesised here: an arpeggiated chord
# progression with plucked notes, a soft bass-and-fifth pad swelling with each chord, a little
# echo and gentle fades. Files that exist are kept.
set -euo pipefail
out="$1/Music"
mkdir -p "$out"

# pick VAR v0 v1 ... -> an expression choosing v[ld(VAR)]
pick() {
    local var=$1; shift
    local e="" i=0 n=$#
    for v in "$@"; do
        if [ $i -lt $((n - 1)) ]; then e="${e}if(eq(ld($var),$i),$v,"; else e="${e}$v"; fi
        i=$((i + 1))
    done
    for ((j = 0; j < n - 1; j++)); do e="$e)"; done
    echo "$e"
}

# song FILE SECONDS NOTES_PER_SECOND "4 chords of 4 arpeggio notes (Hz)" "4 bass notes (Hz)"
song() {
    local file=$1 secs=$2 nps=$3 chords=($4) basses=($5)
    [ -s "$file" ] && return 0
    local arps=()
    for c in 0 1 2 3; do
        arps+=("$(pick 1 "${chords[@]:$((c * 4)):4}")")
    done
    local arp bass chord
    arp=$(pick 0 "${arps[@]}")
    bass=$(pick 0 "${basses[@]}")
    chord=$(awk "BEGIN{print 8/$nps}")  # two arpeggio rounds per chord
    # ld(0) chord, ld(1) note of the arpeggio, ld(2) place within the note, ld(3) note pitch,
    # ld(4) bass pitch, ld(5) place within the chord. Each note rises fast and dies away to zero
    # before the next one starts, so changes of pitch never click.
    local expr="st(0,mod(floor(t/$chord),4));st(1,mod(floor(t*$nps),4));st(2,t*$nps-floor(t*$nps));"
    expr+="st(3,$arp);st(4,$bass);st(5,t/$chord-floor(t/$chord));"
    expr+="0.5*(1-exp(-ld(2)*80))*exp(-ld(2)*2.5)*(1-ld(2))*(sin(2*PI*ld(3)*t)+0.25*sin(4*PI*ld(3)*t))"
    expr+="+0.35*sin(PI*ld(5))*(sin(2*PI*ld(4)*t)+0.3*sin(3*PI*ld(4)*t)+0.2*sin(4*PI*ld(4)*t))"
    local tmp="$file.part.mp3"
    ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=exprs='$expr':s=44100:d=$secs" \
        -af "aecho=0.8:0.7:60|180:0.25|0.15,volume=1.2,afade=t=in:d=1,afade=t=out:st=$((secs - 4)):d=4,pan=stereo|c0=c0|c1=c0" \
        -c:a libmp3lame -b:a 128k -f mp3 "$tmp"
    mv "$tmp" "$file"
}

if [ ! -s "$out/blank.mp3" ]; then
    ffmpeg -nostdin -v error -y -f lavfi -i "anullsrc=r=44100:cl=stereo" -t 30 \
        -c:a libmp3lame -b:a 128k -f mp3 "$out/blank.mp3.part.mp3"
    mv "$out/blank.mp3.part.mp3" "$out/blank.mp3"
fi

# Album music: C - Am - F - G, four notes a second.
song "$out/a1.mp3" 90 4 \
    "261.63 329.63 392.00 523.25  220.00 261.63 329.63 440.00  174.61 220.00 261.63 349.23  196.00 246.94 293.66 392.00" \
    "130.81 110.00 87.31 98.00"
# Menu music: F - C - Dm - Bb, slower, three notes a second.
song "$out/m1.mp3" 48 3 \
    "349.23 440.00 523.25 698.46  261.63 329.63 392.00 523.25  293.66 349.23 440.00 587.33  233.08 293.66 349.23 466.16" \
    "87.31 130.81 73.42 116.54"
