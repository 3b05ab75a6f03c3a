#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/run.sh on a built tree with nothing changed: from the command to the program's window
# on the screen, beside its set-up (the package check and the build step), the bare build step
# and the built program started alone; each the median of RUNS, under Xvfb with a private sound
# server.
#   bench/start.sh [runs]   (after scripts/run.sh or a build into build/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-9}"
"$root/scripts/setup.sh" --target morvend xvfb xauth xdotool pulseaudio pulseaudio-utils >/dev/null

"$root/scripts/with-pulse.sh" xvfb-run -a -s "-screen 0 1920x1080x24" bash -s "$root" "$runs" <<'BENCH'
set -euo pipefail
root=$1 runs=$2

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now() { date +%s%N; }

# took COMMAND...: the milliseconds COMMAND takes.
took() {
    local begun
    begun=$(now)
    "$@" >/dev/null
    echo $((($(now) - begun) / 1000000))
}

# to_window COMMAND...: the milliseconds from starting COMMAND to its window on the screen.
to_window() {
    local begun program ms
    begun=$(now)
    "$@" >/dev/null 2>&1 &
    program=$!
    until xdotool search --onlyvisible --name '^Form1$' >/dev/null 2>&1; do
        kill -0 "$program" 2>/dev/null || { echo "$* ended without a window" >&2; exit 1; }
        sleep 0.005
    done
    ms=$((($(now) - begun) / 1000000))
    kill -TERM "$program"
    wait "$program" || true
    echo "$ms"
}

# figure TITLE COMMAND...: one line of the table.
figure() {
    local title=$1 i
    shift
    printf '  %-44s %6s ms\n' "$title" "$(for ((i = 0; i < runs; ++i)); do "$@"; done | median)"
}

echo "scripts/run.sh on a built tree, nothing changed: median of $runs runs"
figure "set-up (scripts/setup.sh --target morvend)" took "$root/scripts/setup.sh" --target morvend
figure "bare build step (cmake --build --target)" took cmake --build "$root/build" --target morvend
figure "the built program, start to window" to_window "$root/build/morvend"
figure "scripts/run.sh, command to window" to_window "$root/scripts/run.sh"
BENCH
