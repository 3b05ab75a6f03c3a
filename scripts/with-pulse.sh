#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# with-pulse.sh [--sink RATE,CHANNELS,FORMAT] [--changes] [--reference] COMMAND...: runs COMMAND
# beside a private PulseAudio server with a null sink, morvend_null, stopped by pid after. The
# sink is in PulseAudio's own default format, 44100,2,s16le, as on a desktop, unless --sink says
# otherwise (11025,1,s16le is the tones' own: the server then passes them on sample for sample).
# --changes adds the sinks a test moves streams to: morvend_other, a null sink without latency,
# and morvend_far, a speaker of about 200 ms before morvend_null. --reference adds a second null
# sink of the same format, morvend_reference, for a reference stream.
# with-pulse.sh --serve: inside such a run, another server in the same place, in the foreground.
set -euo pipefail

# No pid file: a killed server stays a zombie of this script, and its pid would block the next.
# No rewinds: a sink that rewinds cuts the start of tones out of its monitor's recording. At high
# priority and with its sink threads real-time, as a desktop's server runs, where the system
# allows it.
serve() {
    local rate channels format
    IFS=, read -r rate channels format <<<"$MORVEND_SINK"
    local sink="module-null-sink rate=$rate channels=$channels format=$format norewinds=1"
    local modules=(-L "module-native-protocol-unix socket=$PULSE_RUNTIME_PATH/native")
    modules+=(-L "$sink sink_name=morvend_null")
    [[ -z ${MORVEND_REFERENCE_SINK-} ]] || modules+=(-L "$sink sink_name=$MORVEND_REFERENCE_SINK")
    # The speaker is a tunnel into the server itself, which tells the latency it keeps. Each is a
    # module of its own, which a test unloads to unplug it.
    if [[ -n ${MORVEND_OTHER_SINK-} ]]; then
        modules+=(-L "$sink sink_name=$MORVEND_OTHER_SINK")
        local far="sink_name=$MORVEND_FAR_SPEAKER latency_msec=190"
        modules+=(-L "module-tunnel-sink server=$PULSE_SERVER sink=morvend_null $far")
    fi
    exec pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        --high-priority=yes --realtime=yes --log-target=stderr --log-level=error "${modules[@]}"
}

if [[ ${1-} == --serve ]]; then
    [[ -n ${MORVEND_PULSE_PID-} ]] || { echo "$0 --serve: not inside a run" >&2; exit 2; }
    serve
fi
sink=44100,2,s16le
changes=""
reference=""
while (($#)); do
    case $1 in
    --sink)
        [[ ${2-} =~ ^[1-9][0-9]*,[1-9][0-9]?,[a-z0-9]+$ ]] ||
            { echo "$0: --sink takes RATE,CHANNELS,FORMAT, as 48000,2,float32le" >&2; exit 2; }
        sink=$2
        shift 2
        ;;
    --changes)
        changes=yes
        shift
        ;;
    --reference)
        reference=morvend_reference
        shift
        ;;
    *) break ;;
    esac
done
(($#)) || { echo "usage: $0 [--sink RATE,CHANNELS,FORMAT] [--changes] [--reference] COMMAND [ARGS...]" >&2; exit 2; }

place="$(mktemp -d "${TMPDIR:-/tmp}/morvend-pulse.XXXXXX")"
server=""
stop() {
    if [[ -n $server ]]; then
        kill -TERM "$server" 2>/dev/null || true
        kill -CONT "$server" 2>/dev/null || true # a server a test left frozen
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$place"
}
trap stop EXIT
trap 'exit 130' INT TERM

mkdir -m 700 "$place/home" "$place/run" "$place/run/pulse" "$place/state" "$place/config"
printf 'autospawn = no\n' >"$place/client.conf"
export HOME="$place/home" XDG_RUNTIME_DIR="$place/run" XDG_CONFIG_HOME="$place/config"
export PULSE_RUNTIME_PATH="$place/run/pulse" PULSE_STATE_PATH="$place/state"
export PULSE_CLIENTCONFIG="$place/client.conf" PULSE_SERVER="unix:$place/run/pulse/native"
export MORVEND_WITH_PULSE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
export MORVEND_SINK=$sink MORVEND_NULL_SINK=morvend_null MORVEND_REFERENCE_SINK=$reference
export MORVEND_SPEAKER="" MORVEND_SPEAKER_MS=0 MORVEND_SPEAKERS=""
unset MORVEND_OTHER_SINK MORVEND_FAR_SPEAKER
if [[ -n $changes ]]; then
    export MORVEND_OTHER_SINK=morvend_other MORVEND_FAR_SPEAKER=morvend_far
    MORVEND_SPEAKERS=morvend_far=morvend_null
fi
unset PULSE_SINK PULSE_SOURCE

serve 2>"$place/server.log" &
server=$!
export MORVEND_PULSE_PID=$server MORVEND_SERVER_PIDS=$server

for ((try = 0; try < 100; ++try)); do
    pactl info >/dev/null 2>&1 && break
    if ! kill -0 "$server" 2>/dev/null; then
        echo "$0: the sound server did not start:" >&2
        cat "$place/server.log" >&2
        exit 1
    fi
    sleep 0.1
done
pactl info >/dev/null 2>&1 || { echo "$0: the sound server does not answer" >&2; exit 1; }
[[ -z $reference$changes ]] || pactl set-default-sink morvend_null

status=0
"$@" || status=$?
exit "$status"
