#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes docs/screenshot.png: the real program under Xvfb on a screen of 120 pixels per inch,
# the resolution the window was designed for, after a full fast drawing.
#   scripts/screenshot.sh [PNG]   (installs what it needs and builds, as run.sh does)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/docs/screenshot.png}"
"$root/scripts/setup.sh" xvfb xauth xdotool imagemagick >/dev/null

xvfb-run -a -s "-screen 0 1400x900x24" bash -s "$root/build/morvend" "$out" <<'SCRIPT'
set -euo pipefail
[ -x "$1" ] || { echo "no program at $1" >&2; exit 1; }
QT_SCALE_FACTOR=1.25 "$1" &
program=$!
trap 'kill $program 2>/dev/null || true' EXIT
window=$(xdotool search --sync --onlyvisible --name '^Form1$' | head -n 1)
sleep 1
# Button centres in the window's pixels, which at 120 per inch are the design's own.
xdotool mousemove --window "$window" 224 629 click 1   # STOP
sleep 0.3
xdotool mousemove --window "$window" 320 564 click 1   # Rechteck schnell
sleep 4
xdotool mousemove 1399 899                              # the pointer out of the picture
import -window "$window" "PNG24:$2"
xdotool key --window "$window" alt+F4 || true
SCRIPT
echo "wrote $out"
