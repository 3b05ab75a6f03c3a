#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program under Xvfb with a private sound server, for about five minutes: the whole
# sending run, STOP, a slow drawing of 100 cells switched to the fast one mid-run, five fast
# drawings in a row, ENDE. Samples memory and CPU on the way, and checks the recording and the
# last screenshot against the message.
#   bench/soak.sh [seconds of sending, 254 for the whole message]   (after a build into build/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$root/scripts/with-pulse.sh" xvfb-run -a -s "-screen 0 1400x900x24" \
    bash -s "$root/build" "$work" "${1:-254}" <<'SCRIPT'
set -euo pipefail
build=$1 work=$2 sending_seconds=$3

parecord --device=morvend_null.monitor --rate=11025 --channels=1 --format=s16le \
    --file-format=wav "$work/heard.wav" &
recorder=$!

# At 120 pixels per inch the window's pixels are the design's own.
QT_SCALE_FACTOR=1.25 "$build/morvend" &
program=$!
window=$(xdotool search --sync --onlyvisible --name '^Form1$' | head -n 1)

click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
senden() { click 224 597; }
stop() { click 224 629; }
slow() { click 140 564; }
fast() { click 320 564; }
ende() { click 224 661; }

resident() { awk '/^VmRSS:/ { print $2 }' "/proc/$program/status"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$program/stat"; }
hz=$(getconf CLK_TCK)
# CPU share of one core over a stretch of wall time, in per cent.
share() { awk -v t="$1" -v s="$2" -v hz="$hz" 'BEGIN { printf "%.1f", 100 * t / hz / s }'; }

sleep 2
start_kib=$(resident)
t0=$(cpu_ticks); sleep 10; idle=$(share $(($(cpu_ticks) - t0)) 10)

echo "sending for $sending_seconds s (the whole message takes about 252 s)..."
t0=$(cpu_ticks); s0=$(date +%s.%N)
senden
sleep "$sending_seconds"
sending=$(share $(($(cpu_ticks) - t0)) "$(awk -v a="$s0" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')")
after_sending_kib=$(resident)

stop; slow
sleep 15.1 # 100 cells at 150 ms
fast
sleep 3
drawings=()
for i in 1 2 3 4 5; do
    fast
    sleep 3
    drawings+=("$(resident)")
done

import -window "$window" "PNG24:$work/drawn.png"
end_kib=$(resident)
ende
status=0
wait "$program" || status=$?
sleep 0.5
kill -INT "$recorder"; wait "$recorder" || true

"$build/bench/soak_check" heard "$work/heard.wav" || true
"$build/bench/soak_check" drawn "$work/drawn.png" || true
echo "memory at start: $start_kib KiB, after the sending run: $after_sending_kib KiB, at the end: $end_kib KiB (growth $((end_kib - start_kib)) KiB)"
echo "memory after each of the five fast drawings: ${drawings[*]} KiB"
echo "CPU share of one core: idle $idle %, during the sending run $sending %"
echo "exit status: $status"
SCRIPT
