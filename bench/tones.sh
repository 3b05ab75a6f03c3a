#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The sending run against its reference on the sinks desktops have: PulseAudio in its default
# format (44100 Hz, stereo, 16 bits) and at 48000 Hz stereo float, PipeWire at 48 kHz with the
# block its clients ask for (256 samples) and forced to 1024 and 2048; each quiet, beside one
# busy process at normal priority, and beside a compile at nice 10 (the project's own, in a
# scratch build directory). The reference plays into a second null sink of the same server at
# the same time, so that both meet the same moments of the machine. As on a desktop, RealtimeKit
# serves the tone thread (scripts/with-rtkit.sh, as root), unless --without-rtkit. Prints every
# run, then one table; the load average is taken before and after each run.
#   bench/tones.sh [--bits N] [--sink S]... [--load L]... [--without-rtkit]
#   (after a build into build/)
#   N: 1679, the whole message, if not given; S: pulse, pulse-float, pipewire-256,
#   pipewire-1024, pipewire-2048; L: quiet, busy, compile; all of them if not given. With
#   MORVEND_BENCH_CALLS=DIR every run writes each of its calls to DIR/SINK-LOAD.csv.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

declare -A servers=(
    [pulse]="with-pulse.sh --reference"
    [pulse-float]="with-pulse.sh --sink 48000,2,float32le --reference"
    [pipewire-256]="with-pipewire.sh --reference"
    [pipewire-1024]="with-pipewire.sh --block 1024 --reference"
    [pipewire-2048]="with-pipewire.sh --block 2048 --reference"
)
bits=1679
rtkit=("$root/scripts/with-rtkit.sh" --authority "$root/build/tests/tones/morvend_authority")
sinks=()
loads=()
while (($#)); do
    case $1 in
    --bits) bits=$2 && shift 2 ;;
    --sink) [[ -n ${servers[${2-}]-} ]] || { echo "$0: no sink ${2-}" >&2; exit 2; }
        sinks+=("$2") && shift 2 ;;
    --load) [[ ${2-} =~ ^(quiet|busy|compile)$ ]] || { echo "$0: no load ${2-}" >&2; exit 2; }
        loads+=("$2") && shift 2 ;;
    --without-rtkit) rtkit=() && shift ;;
    *) echo "usage: $0 [--bits N] [--sink S]... [--load L]... [--without-rtkit]" >&2 && exit 2 ;;
    esac
done
((${#sinks[@]})) || sinks=(pulse pulse-float pipewire-256 pipewire-1024 pipewire-2048)
((${#loads[@]})) || loads=(quiet busy compile)

scratch="$(mktemp -d)"
load=""
calm() {
    local try
    if [[ -n $load ]]; then
        kill -TERM -- "-$load" 2>/dev/null || true # the load's own process group
        wait "$load" 2>/dev/null || true
        for ((try = 0; try < 50; ++try)); do # and the compilers in it, to the last
            kill -0 -- "-$load" 2>/dev/null || break
            sleep 0.1
        done
    fi
    load=""
}
trap 'calm; rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM

# A new process group of its own, so that the compiler it runs stops with it.
start_load() {
    case $1 in
    quiet) return ;;
    busy) setsid sha256sum /dev/zero >/dev/null & ;;
    compile)
        [[ -f $scratch/build/CMakeCache.txt ]] ||
            cmake -S "$root" -B "$scratch/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
        setsid bash -c 'while :; do
            nice -n 10 cmake --build "$1" --parallel "$(nproc)" >/dev/null 2>&1
            cmake --build "$1" --target clean >/dev/null 2>&1
        done' compile "$scratch/build" &
        ;;
    esac
    load=$!
}

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

status=0
table=()
for sink in "${sinks[@]}"; do
    for what in "${loads[@]}"; do
        echo "### $sink, $what, $bits bits"
        start_load "$what"
        before=$(loadavg)
        # shellcheck disable=SC2086 # the server's command and its options
        MORVEND_BENCH_TONES=${MORVEND_BENCH_CALLS:+$MORVEND_BENCH_CALLS/$sink-$what.csv} \
            "${rtkit[@]}" "$root/scripts/"${servers[$sink]} "$root/build/bench/bench_tones" "$bits" \
            >"$scratch/run.txt" 2>&1 || status=1
        after=$(loadavg)
        calm
        cat "$scratch/run.txt"
        echo "load average before: $before; after: $after"
        echo
        table+=("| $sink | $what | $before / $after $(grep '^| ' "$scratch/run.txt" | tail -n 1)")
    done
done

echo "Program (reference). Spacings off 150 ms; the least silence between two tones; the latest"
echo "tick; the longest wait to run of the tone thread and of the server's threads in a tick."
echo "| sink | load | load average before / after | heard once and right | split or cut / merged / lost | largest deviation, ms | off > 1 ms | off > 2 ms | largest correction, ms | least silence, ms | latest tick, ms | tone thread waited, ms | server waited, ms | server's dropouts |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${table[@]}"
exit "$status"
