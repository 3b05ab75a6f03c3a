# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts that run a command beside private servers (with-pipewire.sh,
# with-rtkit.sh, with-compositor.sh, with-atspi.sh): the servers run in a private place of the
# script's, named NAME (morvend-NAME.XXXXXX), and are stopped by pid when the script ends, the
# last started first; then the place goes.
# shellcheck shell=bash

# place_servers NAME: makes $place, and stops the servers and removes it at the end.
place_servers() {
    place="$(mktemp -d "${TMPDIR:-/tmp}/morvend-$1.XXXXXX")"
    servers=()
    trap stop_servers EXIT
    trap 'exit 130' INT TERM
}

stop_servers() {
    local i
    for ((i = ${#servers[@]} - 1; i >= 0; --i)); do
        kill -TERM "${servers[i]}" 2>/dev/null || true
        kill -CONT "${servers[i]}" 2>/dev/null || true # one a test left frozen
        wait "${servers[i]}" 2>/dev/null || true
    done
    rm -rf "$place"
}

# start LOG COMMAND...: each server dies with the script, even when it is killed and cannot stop
# them: its parent is the script itself (exec), not a subshell of it that would outlive it.
start() {
    local log=$1
    shift
    (exec setpriv --pdeathsig SIGKILL "$@" >>"$place/$log.log" 2>&1) &
    servers+=($!)
}

# await [--within SECONDS] WHAT COMMAND...: waits for a condition, for at most twenty seconds
# unless told, as long as the servers run.
await() {
    local seconds=20 what try pid
    if [[ $1 == --within ]]; then
        seconds=$2
        shift 2
    fi
    what=$1
    shift
    for ((try = 0; try < seconds * 10; ++try)); do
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
