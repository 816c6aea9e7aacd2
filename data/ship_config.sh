#!/usr/bin/env bash
# Puts the settings file the program ships with, Config.ini, beside the program (the parent of the
# data folder given as $1): the settings window's defaults, so that a first start exports at once,
# and the wizard shown at start. No work folder is named: whoever runs the program gets the default
# one in their own home, not the home of whoever built it.
# A Config.ini that exists holds the user's settings and is never replaced.
set -euo pipefail
target="$(dirname "$1")/Config.ini"
[ -e "$target" ] && exit 0
tmp="$target.new-$$"
cat > "$tmp" <<'INI'
[Settings]
PhotoDuration=3
TransDuration=2
BackColor=0
Cutting=20
Amplitude=50
AudioLoop=1
VideoFormat=0
DVDNumber=0
ShowWizard=1
INI
# A file made meanwhile (a start of the program) wins.
if [ -e "$target" ]; then rm -f "$tmp"; else mv "$tmp" "$target"; fi
