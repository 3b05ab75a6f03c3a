#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real window under Xvfb, against a Qt window that does nothing, measured in the same run:
# start-up to the first frame, resident memory after start, size of the executable, and the
# fast drawing from the click to the last cell.
#   bench/window.sh [runs] [drawings]   (after a build into build/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-5}"
drawings="${2:-5}"
bench="$root/build/bench"

stripped_size() {
    local copy
    copy=$(mktemp)
    strip -o "$copy" "$1"
    stat -c %s "$copy"
    rm -f "$copy"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

program_size=$(stripped_size "$root/build/morvend")
minimal_size=$(stripped_size "$bench/minimal_window")

for scale in 1 1.25; do
    echo "== screen at $(awk "BEGIN { print 96 * $scale }") pixels per inch (QT_SCALE_FACTOR=$scale)"
    export QT_SCALE_FACTOR=$scale
    out=$(xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
        for ((i = 0; i < $1; ++i)); do
            "$0/minimal_window" "$(date +%s%N)" | sed "s/^/minimal /"
            "$0/fast_drawing" "$(date +%s%N)" 0 | sed "s/^/program /"
        done
        "$0/fast_drawing" "$(date +%s%N)" "$2"' "$bench" "$runs" "$drawings" 2>/dev/null)
    figure() { grep "^$1 $2" <<<"$out" | sed -E 's/.*: ([0-9.]+).*/\1/' | median; }
    p_start=$(figure program start-up); m_start=$(figure minimal start-up)
    p_rss=$(figure program resident); m_rss=$(figure minimal resident)
    printf '%-34s %10s %10s %7s\n' "" program minimal ratio
    printf '%-34s %10.1f %10.1f %7.2f\n' "start-up to first frame, ms" "$p_start" "$m_start" \
        "$(awk "BEGIN { print $p_start / $m_start }")"
    printf '%-34s %10d %10d %7.2f\n' "resident after start, KiB" "$p_rss" "$m_rss" \
        "$(awk "BEGIN { print $p_rss / $m_rss }")"
    printf '%-34s %10d %10d %7.2f\n' "executable, stripped, bytes" "$program_size" "$minimal_size" \
        "$(awk "BEGIN { print $program_size / $minimal_size }")"
    grep '^fast drawing' <<<"$out"
done
echo "targets: start-up within 300 ms; the fast drawing within 2000 ms (ratio 1.2 to 1679 ms)"
