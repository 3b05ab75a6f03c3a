#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program under Xvfb with a private sound server, for about five minutes: the whole
# sending run, STOP, a slow drawing of 100 cells switched to the fast one mid-run, five fast
# drawings in a row, ENDE. Samples memory and CPU on the way, and checks the recording and the
# last screenshot against the message. Fails (status 1, the failing figures printed last) on a bit
# heard wrong or missing, a cell drawn wrong, memory that grows from one fast drawing to the next
# by more than MEMORY_BOUND_KIB over the five, or a program that does not end with status 0.
#   bench/soak.sh [seconds of sending, 254 for the whole message]   (after a build into build/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/packages.sh" xvfb xauth xdotool imagemagick pulseaudio pulseaudio-utils
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$root/scripts/with-pulse.sh" xvfb-run -a -s "-screen 0 1400x900x24" \
    bash -s "$root/build" "$work" "${1:-254}" <<'SCRIPT'
set -euo pipefail
build=$1 work=$2 sending_seconds=$3
# Over the four drawings after the first: a leak of 40 bytes a cell comes to 262 KiB.
memory_bound_kib=256

parecord --device=morvend_null.monitor --rate=11025 --channels=1 --format=s16le \
    --file-format=wav "$work/heard.wav" &
recorder=$!

# At 120 pixels per inch the window's pixels are the design's own.
QT_SCALE_FACTOR=1.25 "$build/morvend" &
program=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Form1$' | head -n 1)
[[ -n $window ]] || { echo "the window did not appear"; exit 1; }

click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
senden() { click 224 597; }
stop() { click 224 629; }
slow() { click 140 564; }
fast() { click 320 564; }
ende() { click 224 661; }

# A sample of a program that has ended early ends the soak, with that as the failing figure.
proc() {
    cat "/proc/$program/$1" 2>/dev/null ||
        { echo "FAILED: the program ended before ENDE" >&2; exit 1; }
}
resident() { proc status | awk '/^VmRSS:/ { print $2 }'; }
cpu_ticks() { proc stat | awk '{ print $14 + $15 }'; }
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
# ENDE ends the program at once; one still there after ten seconds is killed, and fails.
for ((try = 0; try < 100; ++try)); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
done
hung=""
kill -KILL "$program" 2>/dev/null && hung=" (killed, ten seconds after ENDE)"
status=0
wait "$program" || status=$?
sleep 0.5
kill -INT "$recorder"; wait "$recorder" || true

failed=()
# check WHAT FILE: soak_check's figures; the last of them is the one that failed.
check() {
    local figures
    if figures=$("$build/bench/soak_check" "$@"); then
        echo "$figures"
    else
        echo "$figures"
        local last=${figures##*$'\n'}
        failed+=("${last:-soak_check $1: no figure}")
    fi
}
check heard "$work/heard.wav"
check drawn "$work/drawn.png"
growth=$((drawings[4] - drawings[0]))
echo "memory at start: $start_kib KiB, after the sending run: $after_sending_kib KiB, at the end: $end_kib KiB (growth $((end_kib - start_kib)) KiB)"
echo "memory after each of the five fast drawings: ${drawings[*]} KiB" \
    "(growth $growth KiB, at most $memory_bound_kib)"
echo "CPU share of one core: idle $idle %, during the sending run $sending %"
echo "exit status: $status$hung"
((growth <= memory_bound_kib)) ||
    failed+=("memory grew by $growth KiB over the five fast drawings, more than $memory_bound_kib")
((status == 0)) || failed+=("exit status: $status$hung")
((${#failed[@]} == 0)) || { printf 'FAILED: %s\n' "${failed[@]}"; exit 1; }
SCRIPT
