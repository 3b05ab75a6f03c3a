#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real window against a Qt window that does nothing, measured in the same run, on X11
# (Xvfb) and on Wayland (Weston, GNOME's mutter and KDE's KWin, each nested in Xvfb, and sway or
# labwc, of Raspberry Pi OS's wlroots family, whichever is installed, on wlroots' headless
# backend), at screen scales 1, 1.25, 1.5 and 2: start-up to the first frame, resident memory after start, the fast
# drawing from the click to the last cell against 1679 ticks of a bare 1 ms timer, the CPU per
# tick, the frames the cells came in, and on Wayland the buffers committed to the compositor
# during a drawing (counted with WAYLAND_DEBUG=client in a drawing of its own); and the size of
# the executable. Weston and mutter scale their output by whole numbers only: there 1.25 and 1.5
# are Qt's scaling (QT_SCALE_FACTOR) on an output of scale 1, as on X11.
#   bench/window.sh [runs] [drawings]   (after a build into build/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-5}"
drawings="${2:-5}"
bench="$root/build/bench"
screen=1920x1080

stripped_size() {
    local copy
    copy=$(mktemp)
    strip -o "$copy" "$1"
    stat -c %s "$copy"
    rm -f "$copy"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure TITLE RUNNER...: the figures on one screen; RUNNER runs a command on that screen.
measure() {
    local title=$1 out p_start m_start p_rss m_rss
    shift
    echo "== $title"
    out=$("$@" bash -c '
        for ((i = 0; i < $1; ++i)); do
            "$0/minimal_window" "$(date +%s%N)" | sed "s/^/minimal /"
            "$0/fast_drawing" "$(date +%s%N)" 0 | sed "s/^/program /"
        done
        "$0/fast_drawing" "$(date +%s%N)" "$2"' "$bench" "$runs" "$drawings" 2>/dev/null)
    figure() { grep "^$1 $2" <<<"$out" | sed -E 's/.*: ([0-9.]+).*/\1/' | median; }
    p_start=$(figure program start-up) m_start=$(figure minimal start-up)
    p_rss=$(figure program resident) m_rss=$(figure minimal resident)
    grep '^program platform' <<<"$out" | head -n 1 | sed 's/^program /  /'
    printf '  %-32s %10s %10s %7s\n' "" program minimal ratio
    printf '  %-32s %10.1f %10.1f %7.2f\n' "start-up to first frame, ms" "$p_start" "$m_start" \
        "$(awk "BEGIN { print $p_start / $m_start }")"
    printf '  %-32s %10d %10d %7.2f\n' "resident after start, KiB" "$p_rss" "$m_rss" \
        "$(awk "BEGIN { print $p_rss / $m_rss }")"
    grep '^fast drawing' <<<"$out" | sed 's/^/  /'
    [[ $title == X11* ]] || commits "$@"
}

# commits RUNNER...: the buffers that one fast drawing hands the compositor, a second.
commits() {
    "$@" bash -c 'WAYLAND_DEBUG=client "$0/fast_drawing" "$(date +%s%N)" 1 2>&1 >/dev/null' "$bench" |
        awk '/morvend: drawing begins/ { on = 1 }
             on && /wl_surface@[0-9]+\.commit\(\)/ { n++ }
             /morvend: drawing ends after/ { on = 0; ms = $5 }
             END { printf "  buffers committed during a drawing: %d in %.0f ms, %.0f a second\n", n, ms, n * 1000 / ms }'
}

program_size=$(stripped_size "$root/build/morvend")
minimal_size=$(stripped_size "$bench/minimal_window")
printf 'executable, stripped: program %d bytes, minimal %d bytes, ratio %.2f\n' \
    "$program_size" "$minimal_size" "$(awk "BEGIN { print $program_size / $minimal_size }")"

for scale in 1 1.25 1.5 2; do
    export QT_SCALE_FACTOR=$scale
    measure "X11, Xvfb $screen, QT_SCALE_FACTOR=$scale ($(awk "BEGIN { print 96 * $scale }") pixels per inch)" \
        xvfb-run -a -s "-screen 0 ${screen}x24"
done
for scale in 1 1.25 1.5; do
    export QT_SCALE_FACTOR=$scale
    measure "Wayland, Weston $screen, output scale 1, QT_SCALE_FACTOR=$scale" \
        "$root/scripts/with-weston.sh" --size "$screen"
done
unset QT_SCALE_FACTOR
measure "Wayland, Weston $screen, output scale 2" "$root/scripts/with-weston.sh" --scale 2 --size "$screen"
for scale in 1 2; do
    measure "Wayland, mutter $screen, output scale $scale" \
        "$root/scripts/with-compositor.sh" mutter --scale "$scale" --size "$screen"
done
for scale in 1 1.5 2; do
    measure "Wayland, KWin $screen, output scale $scale" \
        "$root/scripts/with-compositor.sh" kwin --scale "$scale" --size "$screen"
done
for compositor in sway labwc; do
    command -v "$compositor" >/dev/null || continue
    for scale in 1 2; do
        measure "Wayland, $compositor $screen (wlroots, headless), output scale $scale" \
            "$root/scripts/with-compositor.sh" "$compositor" --scale "$scale" --size "$screen"
    done
done
echo "targets: start-up within 300 ms; the fast drawing within 1750 ms at scale 1 and 1850 ms" \
    "at scale 2; CPU per drawing tick at most 50 us; at most one buffer a display frame"
