#!/usr/bin/env bash
# A project file for project_bench: one album naming COUNT photos, either one photo COUNT times
# ("same") or COUNT photo files of their own ("distinct", hard links to one small JPEG; a copy of
# it for every 50000 links, below the file system's limit of links to one file).
#
#   bench/gen_project.sh FILE COUNT same|distinct
#
# The photos go into FILE's name with ".photos" appended.
set -euo pipefail
file=${1:?usage: gen_project.sh FILE COUNT same|distinct}
count=${2:?usage: gen_project.sh FILE COUNT same|distinct}
kind=${3:?usage: gen_project.sh FILE COUNT same|distinct}
dir=$(realpath -m "$file.photos")
mkdir -p "$dir"
master="$dir/photo.jpg"
[ -s "$master" ] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1024x768 -frames:v 1 -q:v 4 "$master"
{
  printf '[Slides]\nCount=1\n\n[Slides0]\nCount=%d\nIndex=0\nThumbX=40\nThumbY=40\nThumbText=Album\n' "$count"
  printf 'ThumbW=160\nThumbH=120\nThumbFontColor=16777215\nThumbFontName=Liberation Sans\nThumbFontSize=14\n'
  printf 'ThumbFontCharset=1\nThumbFontStyle=0\n'
  for ((j = 0; j < count; j++)); do
    if [ "$kind" = distinct ]; then
      photo=$(printf '%s/photo_%05d.jpg' "$dir" "$j")
      copy="$dir/photo_copy$((j / 50000)).jpg"
      [ -s "$copy" ] || cp "$master" "$copy"
      [ -e "$photo" ] || ln "$copy" "$photo"
    else
      photo=$master
    fi
    printf 'Photo%d=%s\nTrans%d=%d\n' "$j" "$photo" "$j" $((j % 21))
  done
  printf '\n[Audios0]\nCount=0\n\n[MenuAudio]\nCount=0\n\n[Menu]\nImage=0\n'
} > "$file"
