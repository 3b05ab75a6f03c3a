#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How soon Orca speaks the new focus after a Tab while the program sends, against the same while
# it is idle. The real program under Xvfb beside Orca 43 (Debian 12's: the log read here is its
# own) on a private AT-SPI bus (scripts/with-atspi.sh) with its debug log on, and
# speech-dispatcher speaking through espeak-ng into a private PulseAudio's null sink
# (scripts/with-pulse.sh): each server the run's own, with no user settings, gone afterwards.
# A run: the window focused; twelve Tabs a second apart (three rounds of the four controls that
# take the focus, back to SENDEN); SENDEN; twelve Tabs while it sends, each 1065 ms after the
# last, seven ticks and 15 ms, so that they fall all over the tick; STOP; ENDE. Each Tab is timed
# from its press (bench/keys.py) to the line of Orca's log that speaks the control it moves to;
# beside that, when the program's UI thread took the key (the time its accessibility bridge
# gives the key it passes on) and when Orca got it.
#   bench/orca.sh [--program PATH] [--logs DIR] [RUNS]   (after a build into build/; 3 runs
# unless told; Orca's logs, the presses and the waits kept in DIR, a new folder)
# Fails, the failing figure last, when Orca says nothing, when a Tab's new focus is not spoken,
# or when the median or the longest wait while sending is beyond 1.5 times the idle one.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
Limit=1.5

# listening BUS: whether a screen reader has asked the registry on that accessibility bus for
# the keys.
listening() {
    dbus-send --bus="$1" --print-reply --dest=org.a11y.atspi.Registry \
        /org/a11y/atspi/registry/deviceeventcontroller \
        org.a11y.atspi.DeviceEventController.GetKeystrokeListeners | grep -q struct
}

ended() {
    local state
    read -r _ _ state _ 2>/dev/null <"/proc/$1/stat" || return 0
    [[ $state == Z ]]
}

# session PROGRAM OUT: one run, inside the private servers and on the display; the presses go to
# OUT/presses and Orca's log to OUT/orca.log.
session() {
    local program=$1 out=$2 a11y pid window try
    source "$root/scripts/servers.sh"
    place_servers orca

    # A client that misses this speech-dispatcher starts none of its own: SPEECHD_CMD is what it
    # would start.
    mkdir "$place/speech"
    printf '%s\n' 'AudioOutputMethod "pulse"' 'DefaultModule espeak-ng' \
        'AddModule "espeak-ng" "sd_espeak-ng" "/etc/speech-dispatcher/modules/espeak-ng.conf"' \
        >"$place/speech/speechd.conf"
    export SPEECHD_ADDRESS="unix_socket:$place/speech/socket" SPEECHD_CMD=/bin/false
    start speech speech-dispatcher --run-single --timeout 0 --log-level 2 \
        --config-dir "$place/speech" --socket-path "$place/speech/socket" \
        --pid-file "$place/speech/pid" --log-dir "$place"
    await "speech-dispatcher" test -S "$place/speech/socket"

    # Orca dates its log's lines in local time, here UTC, as the report reads them.
    start orca env TZ=UTC orca --user-prefs "$place/orca" --debug-file "$out/orca.log"
    a11y=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
        org.a11y.Bus.GetAddress)
    # Orca, a Python program, may take more than twenty seconds to start on a busy machine.
    await --within 180 "Orca" listening "${a11y//[[:space:]]/}"

    start program "$program"
    pid=${servers[-1]}
    window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" | head -n 1) || true
    if [[ -z $window ]]; then
        echo "$0: the program shows no window" >&2
        cat "$place/program.log" >&2
        exit 1
    fi
    xdotool windowfocus --sync "$window"
    sleep 2 # Orca speaks the window and its focus

    python3 "$root/bench/keys.py" Tab 12 1 | sed 's/^/idle /' >"$out/presses"
    xdotool key space # SENDEN, where the Tabs left the focus
    sleep 1
    python3 "$root/bench/keys.py" Tab 12 1.065 | sed 's/^/sending /' >>"$out/presses"
    xdotool key shift+Tab space # STOP
    sleep 1
    xdotool key shift+Tab shift+Tab space # ENDE
    for ((try = 0; try < 100; ++try)); do
        ended "$pid" && return 0
        sleep 0.1
    done
    echo "$0: the program did not end on ENDE" >&2
    exit 1
}

if [[ ${1-} == --session ]]; then
    session "$2" "$3"
    exit
fi

# waits OUT: a line a Tab: its phase, and the milliseconds from its press until the program took
# it, until Orca got it, and until Orca spoke the control it moved to ("-" if Orca had not by the
# next key). Orca's log gives a key event's moment (time=, seconds since the epoch) and the
# bridge's own (timestamp=, whole milliseconds since the epoch in 32 bits, so that a key may seem
# taken up to a millisecond before its press); what Orca speaks it dates by the time of day.
waits() {
    awk '
        function ms(seconds) { return sprintf("%.1f", seconds * 1000) }
        function day_seconds(clock, part) {
            split(clock, part, ":")
            return part[1] * 3600 + part[2] * 60 + part[3]
        }
        BEGIN {
            order[1] = "ENDE"; order[2] = "Gesendete Bits"; order[3] = "STOP"; order[0] = "SENDEN"
        }
        FNR == NR { phase[NR] = $1; pressed[NR] = $2; presses = NR; next }
        /^KEYBOARD_EVENT:/ { press = $0 ~ /KEY_PRESSED_EVENT/; tab = 0; next }
        /^ +event_string=\(Tab\)$/ { tab = press; next }
        /^ +timestamp=/ { stamp = substr($1, 11); next }
        /^ +time=/ && tab { ++k; took[k] = stamp; got[k] = substr($1, 6); tab = 0; next }
        /^vvvvv PROCESS ATSPI_KEY/ { in_key = 1 }
        /^\^\^\^\^\^ PROCESS ATSPI_KEY/ { in_key = 0 }
        / - SPEECH OUTPUT: / {
            ++spoken
            text = $0
            sub(/^.* - SPEECH OUTPUT: \047/, "", text)
            # The first words of the new focus, past the echo of the key itself
            if (k && !in_key && !(k in said) && index(text, order[k % 4] " ") == 1)
                said[k] = day_seconds($1)
        }
        END {
            if (!spoken) { print "Orca said nothing" > "/dev/stderr"; exit 1 }
            if (k != presses) {
                printf "Orca got %d Tabs of %d\n", k, presses > "/dev/stderr"
                exit 1
            }
            for (i = 1; i <= presses; ++i) {
                taken = (took[i] - (pressed[i] * 1000) % 4294967296) / 1000
                if (taken < -2147483.648) taken += 4294967.296
                speech = "-"
                if (i in said) {
                    speech = said[i] - pressed[i] % 86400
                    speech = ms(speech < -43200 ? speech + 86400 : speech)
                }
                print phase[i], ms(taken), ms(got[i] - pressed[i]), speech
            }
        }' "$1/presses" "$1/orca.log"
}

# figures PHASE COLUMN < WAITS: how many values one column of one phase has, and their minimum,
# median and maximum.
figures() {
    awk -v phase="$1" -v column="$2" '$1 == phase && $column != "-" { print $column }' | sort -n |
        awk '{ v[NR] = $1 }
             END {
                 if (!NR) { print "0 - - -"; exit }
                 median = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                 printf "%d %.1f %.1f %.1f\n", NR, v[1], median, v[NR]
             }'
}

# report WAITS: a line a phase.
report() {
    local phase tabs took got speech
    printf '  %-8s %5s %7s %8s %8s %8s %10s %6s\n' "" Tabs spoken min median max program Orca
    for phase in idle sending; do
        tabs=$(grep -c "^$phase " "$1")
        read -r _ _ took _ < <(figures $phase 2 <"$1")
        read -r _ _ got _ < <(figures $phase 3 <"$1")
        read -r -a speech < <(figures $phase 4 <"$1")
        printf '  %-8s %5d %7d %8s %8s %8s %10s %6s\n' $phase "$tabs" "${speech[@]}" "$took" "$got"
    done
}

program="$root/build/morvend"
logs=""
while (($#)); do
    case $1 in
    --program) program=$(realpath "$2") && shift 2 ;;
    --logs) logs=$(realpath "$2") && shift 2 ;;
    *) break ;;
    esac
done
runs=${1:-3}
[[ -x $program ]] ||
    { echo "$0: no program at $program (build it first: scripts/setup.sh)" >&2; exit 2; }
"$root/scripts/packages.sh" orca speech-dispatcher speech-dispatcher-espeak-ng xvfb xauth \
    xdotool pulseaudio pulseaudio-utils dbus-daemon at-spi2-core python3 libx11-6 libxtst6

if [[ -n $logs ]]; then
    mkdir "$logs"
    out=$logs
else
    out=$(mktemp -d "${TMPDIR:-/tmp}/morvend-orca.XXXXXX")
    trap 'rm -rf "$out"' EXIT
fi
echo "$program: a Tab's key press to Orca's speaking of the new focus, in ms; beside it, the" \
    "medians until the program took the key and until Orca got it"
for ((run = 1; run <= runs; ++run)); do
    mkdir "$out/$run"
    "$root/scripts/with-pulse.sh" "$root/scripts/with-atspi.sh" \
        xvfb-run -a -s "-screen 0 1920x1080x24" "$0" --session "$program" "$out/$run"
    waits "$out/$run" >"$out/$run/waits"
    echo "run $run of $runs"
    report "$out/$run/waits"
    cat "$out/$run/waits" >>"$out/waits"
done

echo "all $runs runs"
report "$out/waits"
# The verdicts, those that fail last.
read -r _ _ idle_median idle_longest < <(figures idle 4 <"$out/waits")
read -r _ _ sending_median sending_longest < <(figures sending 4 <"$out/waits")
awk -v limit=$Limit -v idle_median="$idle_median" -v idle_longest="$idle_longest" \
    -v sending_median="$sending_median" -v sending_longest="$sending_longest" '
    function verdict(line, failed) {
        if (failed) failures[++failed_count] = line
        else print line
    }
    function spoken_after(phase) {
        verdict(sprintf("%s: the new focus spoken after %d of %d Tabs (target: every one)",
            phase, spoken[phase], tabs[phase]), spoken[phase] < tabs[phase])
    }
    function ratio(what, sending, idle) {
        if (sending == "-" || idle == "-")
            return # nothing spoken, as the counts tell
        verdict(sprintf("%s key to speech while sending: %.1f ms, %.2f times the idle %.1f ms" \
            " (target: at most %.1f times)", what, sending, sending / idle, idle, limit),
            sending / idle > limit)
    }
    { ++tabs[$1]; spoken[$1] += $4 != "-" }
    END {
        spoken_after("idle")
        spoken_after("sending")
        ratio("median", sending_median, idle_median)
        ratio("longest", sending_longest, idle_longest)
        for (i = 1; i <= failed_count; ++i)
            print failures[i]
        exit failed_count > 0
    }' "$out/waits"
