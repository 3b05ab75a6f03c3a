#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# with-pulse.sh COMMAND...: runs COMMAND beside a private PulseAudio server, stopped by pid after.
# with-pulse.sh --serve: inside such a run, another server in the same place, in the foreground.
set -euo pipefail

# No pid file: a killed server stays a zombie of this script, and its pid would block the next.
# No rewinds: a sink that rewinds cuts the start of tones out of its monitor's recording.
serve() {
    exec pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        --high-priority=no --realtime=no --log-target=stderr --log-level=error \
        -L "module-native-protocol-unix socket=$PULSE_RUNTIME_PATH/native" \
        -L "module-null-sink sink_name=morvend_null format=s16le rate=11025 channels=1 norewinds=1"
}

if [[ ${1-} == --serve ]]; then
    [[ -n ${MORVEND_PULSE_PID-} ]] || { echo "$0 --serve: not inside a run" >&2; exit 2; }
    serve
fi
(($#)) || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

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

serve 2>"$place/server.log" &
server=$!
export MORVEND_PULSE_PID=$server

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

status=0
"$@" || status=$?
exit "$status"
