#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# with-atspi.sh COMMAND...: runs COMMAND beside a private accessibility stack, stopped by pid
# after: a D-Bus session bus and AT-SPI's bus launcher, which runs the accessibility bus and its
# registry. Accessibility is switched on as a screen reader switches it on, so that programs
# started by COMMAND on this session bus tell their events to the registry's listeners.
set -euo pipefail
(($#)) || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

place="$(mktemp -d "${TMPDIR:-/tmp}/morvend-atspi.XXXXXX")"
servers=() # the last started is stopped first
stop() {
    local i
    for ((i = ${#servers[@]} - 1; i >= 0; --i)); do
        kill -TERM "${servers[i]}" 2>/dev/null || true
        wait "${servers[i]}" 2>/dev/null || true
    done
    rm -rf "$place"
}
trap stop EXIT
trap 'exit 130' INT TERM

# Each server dies with this script, even when it is killed and cannot stop them.
start() {
    local log=$1
    shift
    (exec setpriv --pdeathsig SIGKILL "$@" 2>>"$place/$log.log") &
    servers+=($!)
}

# Waits for a condition, for at most ten seconds, as long as the servers run.
await() {
    local what=$1 try pid
    shift
    for ((try = 0; try < 100; ++try)); do
        "$@" >/dev/null 2>&1 && return 0
        for pid in "${servers[@]}"; do
            kill -0 "$pid" 2>/dev/null && continue
            echo "$0: $what: a server ended early:" >&2
            cat "$place"/*.log >&2
            exit 1
        done
        sleep 0.1
    done
    echo "$0: $what: timed out" >&2
    cat "$place"/*.log >&2
    exit 1
}

mkdir -m 700 "$place/home" "$place/run" "$place/config"
export HOME="$place/home" XDG_RUNTIME_DIR="$place/run" XDG_CONFIG_HOME="$place/config"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$place/run/bus"
# The bus is found through the session bus alone, never through a display's root window.
unset AT_SPI_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
# The launcher keeps its switch in settings: in memory here, not in the user's.
export GSETTINGS_BACKEND=memory

start bus dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS"
await "the session bus" test -S "$place/run/bus"
start launcher /usr/libexec/at-spi-bus-launcher --launch-immediately
bus=(dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus)
await "the accessibility bus" "${bus[@]}" org.a11y.Bus.GetAddress
for switch in IsEnabled ScreenReaderEnabled; do
    "${bus[@]}" org.freedesktop.DBus.Properties.Set string:org.a11y.Status \
        "string:$switch" variant:boolean:true >/dev/null
done

status=0
"$@" || status=$?
exit "$status"
