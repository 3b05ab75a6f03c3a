#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# bench_tones on the sinks desktops have: PulseAudio in its default format (44100 Hz, stereo, 16
# bits) and at 48000 Hz stereo float; PipeWire at 48 kHz with the block its clients ask for and
# forced to 1024 samples, behind speakers of 0, 30, 120 and 250 ms latency, and at 2048. The
# whole message is sent once on PulseAudio and once behind the 250 ms speaker, 300 bits
# elsewhere; beside one busy process at normal priority and beside a compile at nice 10 (the
# project's own, in a scratch build directory) on those two as well. The reference plays into a
# second sink of the same server at the same time, so that both meet the same moments of the
# machine. Then the first bit, the program started twenty times; the speaker changed mid-run on
# both servers; and SENDEN clicked again and again for a minute, with tones on their way, on
# PulseAudio and behind PipeWire's speakers, beside a compile behind 250 ms too. As on a desktop,
# RealtimeKit serves the tone thread (scripts/with-rtkit.sh, as root), unless --without-rtkit.
# Prints every run, then a table of each kind, its columns as bench_tones names them; the load
# average is taken before and after each run. The whole matrix takes about fifty minutes.
#   bench/tones.sh [--bits N] [--only PATTERN] [--list] [--without-rtkit]
#   (after a build into build/)
#   N: the length of every sending run, in place of 1679 or 300. PATTERN: a bash pattern the
#   runs' names must match (see --list), as 'send pipewire 250 *' or 'first *'. With
#   MORVEND_BENCH_CALLS=DIR every sending run writes each of its calls to DIR/NAME.csv.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

declare -A servers=(
    [pulse]="with-pulse.sh"
    [pulse-float]="with-pulse.sh --sink 48000,2,float32le"
    [pipewire]="with-pipewire.sh"
    [pipewire-1024]="with-pipewire.sh --block 1024"
    [pipewire-2048]="with-pipewire.sh --block 2048"
)
bits=""
only='*'
list=""
rtkit=("$root/scripts/with-rtkit.sh" --authority "$root/build/tests/tones/morvend_authority")
while (($#)); do
    case $1 in
    --bits) bits=$2 && shift 2 ;;
    --only) only=$2 && shift 2 ;;
    --list) list=yes && shift ;;
    --without-rtkit) rtkit=() && shift ;;
    *) echo "usage: $0 [--bits N] [--only PATTERN] [--list] [--without-rtkit]" >&2 && exit 2 ;;
    esac
done

# The runs, each as KIND SINK SPEAKER LOAD LENGTH (bits sent, starts of the program, or seconds):
# the short ones first.
runs=()
for sink in pulse pipewire; do
    runs+=("first $sink 0 quiet 20")
done
runs+=("first pipewire 250 quiet 20")
# PipeWire moves a stream off a speaker of its own (a process that can be unplugged), as the
# tests do.
for change in other far unplug; do
    runs+=("change-$change pulse 0 quiet 60" "change-$change pipewire 30 quiet 60")
done
runs+=("send pulse 0 quiet 1679" "send pulse 0 busy 300" "send pulse 0 compile 300")
runs+=("send pulse-float 0 quiet 300")
for speaker in 0 30 120; do
    runs+=("send pipewire $speaker quiet 300")
done
runs+=("send pipewire 250 quiet 1679" "send pipewire 250 busy 300" "send pipewire 250 compile 300")
for speaker in 0 30 120 250; do
    runs+=("send pipewire-1024 $speaker quiet 300")
done
runs+=("send pipewire-2048 0 quiet 300")
runs+=("restarts pulse 0 quiet 60")
for speaker in 0 30 120 250; do
    runs+=("restarts pipewire $speaker quiet 60")
done
runs+=("restarts pipewire 250 compile 60")

chosen=()
for run in "${runs[@]}"; do
    # shellcheck disable=SC2053 # a pattern
    [[ $run == $only ]] && chosen+=("$run")
done
if [[ -n $list ]]; then
    printf '%s\n' "${chosen[@]}"
    exit 0
fi
((${#chosen[@]})) || { echo "$0: no run matches '$only'; --list shows them" >&2; exit 2; }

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
declare -A tables=() headings=()
for run in "${chosen[@]}"; do
    read -r kind sink speaker what length <<<"$run"
    # shellcheck disable=SC2206 # the server's script and its options
    server=(${servers[$sink]})
    [[ $speaker == 0 || $sink != pipewire* ]] || server+=(--speaker "$speaker")
    column="$what"
    case $kind in
    send) server+=(--reference) && command=("${bits:-$length}")
        column+=" | ${bits:-$length}" ;;
    first) command=(--first "$length") ;;
    change-*) server+=(--changes) && command=(--change "${kind#change-}" "$length")
        column=${kind#change-} ;;
    restarts) command=(--restarts "$length") && column+=" | $length" ;;
    esac
    echo "### $run: bench_tones ${command[*]}"
    start_load "$what"
    before=$(loadavg)
    MORVEND_BENCH_TONES=${MORVEND_BENCH_CALLS:+$MORVEND_BENCH_CALLS/${run// /-}.csv} \
        "${rtkit[@]}" "$root/scripts/${server[0]}" "${server[@]:1}" "$root/build/bench/bench_tones" \
        "${command[@]}" >"$scratch/run.txt" 2>&1 || status=1
    after=$(loadavg)
    calm
    cat "$scratch/run.txt"
    echo "load average before: $before; after: $after"
    echo
    row=$(grep '^| ' "$scratch/run.txt" | tail -n 1) || row="| failed |"
    tables[${kind%%-*}]+="| $sink | $speaker | $column | $before / $after $row"$'\n'
    heading=$(grep '^columns: ' "$scratch/run.txt" | tail -n 1) &&
        headings[${kind%%-*}]=${heading#columns: }
done

# table KIND COLUMNS TITLE...: the runs of that kind under their title, in the columns named
# before bench_tones's own.
table() {
    [[ -n ${tables[$1]-} ]] || return 0
    local header="| sink | speaker, ms | $2 | load average before / after ${headings[$1]-|}"
    local bars=${header//[^|]/}
    echo
    printf '%s\n' "${@:3}" "$header"
    printf '|---%.0s' $(seq 2 ${#bars})
    echo "|"
    printf '%s' "${tables[$1]}"
}

table send "load | bits" \
    "Program (reference). Spacings off 150 ms; each digit's appearance after its tone's end as" \
    "heard; how long a tick holds the UI thread; tick to onset (the lead, the speaker's latency" \
    "in it); the server's own dropouts, on the program's sink and the reference's; how late" \
    "the machine woke a thread that only sleeps, on the run's cores, every 5 ms."
table first load \
    "The first bit, SENDEN clicked 0.3 to 5 s after the window appears, 20 starts of the program:"
table change change "The speaker changed after 30 of 60 bits:"
table restarts "load | seconds" \
    "SENDEN clicked again and again, each time a few ticks into the run and a moment after a tick:"
exit "$status"
