#!/usr/bin/env bash
# Writes the help page beside the program (the data folder's parent): Help.html.
set -euo pipefail
out="$(dirname "$1")/Help.html"
[ -f "$out" ] && exit 0
cat > "$out" <<'HTML'
<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Slidedisc Studio help</title>
<style>body{font-family:"Liberation Sans",Arial,sans-serif;max-width:46em;margin:2em auto;line-height:1.5;color:#223}
h1{color:#1f4e79}h2{color:#2e6da4;border-bottom:1px solid #cdd;padding-bottom:.2em}kbd{background:#eef;border:1px solid #ccd;padding:0 .3em}</style>
</head><body>
<h1>Slidedisc Studio</h1>
<p>Slidedisc Studio turns your photos into a slideshow video DVD that plays on an ordinary DVD player.</p>
<h2>1. Add Photos</h2>
<p>Click <b>Add Album</b> to start an album (up to nine), then <b>Add Photo</b> to pick pictures or a whole folder.
You can also drop picture files on the photo list. Drag photos to change their order; <b>Up</b> and <b>Down</b> move the selected album.
Each photo moves gently while it is shown and fades into the next one. The bar at the bottom shows how much of a 4.7 GB disc the project fills.</p>
<h2>2. Edit Menu</h2>
<p>The DVD opens with a menu page: one button per album with its picture and title.</p>
<h2>3. Burn Disk</h2>
<p>Choose what to make: a DVD folder with an optional ISO image, or one MPEG file per album, then click <b>Start</b>.
The export window shows each step and the time elapsed; closing it asks whether to cancel.</p>
<h2>Projects and settings</h2>
<p><b>Project</b> saves and opens your work as a <code>.sdz</code> file (<kbd>Ctrl+N</kbd> new, <kbd>Ctrl+O</kbd> open, <kbd>Ctrl+S</kbd> save).
<b>Settings</b> holds the photo and transition durations, the background colour, the margin around photos, the motion amplitude, the TV standard (NTSC or PAL) and the work folder where videos and DVD folders are made.</p>
</body></html>
HTML
