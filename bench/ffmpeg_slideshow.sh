#!/usr/bin/env bash
# The reference for album_bench: the same slideshow made by FFmpeg's own command line.
#
#   bench/ffmpeg_slideshow.sh PHOTO_DIR PHOTO_SECONDS TRANS_SECONDS MUSIC OUT.mpg
#
# Pictures of PHOTO_DIR in name order, a blank half second first and a blank slide last; each
# photo fitted into 640x480 less a 20 pixel margin, moved by zoompan over (2 T + P) seconds and
# cross-faded into the next with xfade over T seconds (offsets (P + T) apart, as the program
# does), encoded with -target ntsc-dvd. Prints seconds= for the whole run.
set -euo pipefail
dir=$1; P=$2; T=$3; music=$4; out=$5
fps=30
frames=$(((2 * T + P) * fps))
inputs=()
filters=""
i=0
for photo in $(ls "$dir" | sort); do
    inputs+=(-i "$dir/$photo")
    # Fit, pad to the frame on black, then the moving zoom at 30 fps for the photo's whole motion.
    filters+="[$i:v]scale=600:440:force_original_aspect_ratio=decrease,pad=640:480:(ow-iw)/2:(oh-ih)/2,"
    filters+="zoompan=z='1+0.1*on/$frames':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=$frames:s=640x480:fps=$fps,"
    filters+="format=yuv420p,setsar=1[v$i];"
    i=$((i + 1))
done
n=$i
# Blank lead-in: half a second, then it fades into the first photo.
filters+="color=c=black:s=640x480:r=$fps:d=$(awk "BEGIN{print 0.5 + $T}"),format=yuv420p,setsar=1[lead];"
filters+="color=c=black:s=640x480:r=$fps:d=$((P + 2 * T)),format=yuv420p,setsar=1[tail];"
prev=lead
offset=0.5
for ((k = 0; k < n; k++)); do
    filters+="[$prev][v$k]xfade=transition=fade:duration=$T:offset=$offset[x$k];"
    prev=x$k
    offset=$(awk "BEGIN{print $offset + $P + $T}")
done
filters+="[$prev][tail]xfade=transition=fade:duration=$T:offset=$offset[vout]"
start=$(date +%s.%N)
ffmpeg -nostdin -v error -y "${inputs[@]}" -stream_loop -1 -i "$music" -filter_complex "$filters" \
    -map "[vout]" -map "$n:a" -shortest -target ntsc-dvd -aspect 4:3 "$out"
end=$(date +%s.%N)
echo "seconds=$(awk "BEGIN{printf \"%.3f\", $end - $start}")"
