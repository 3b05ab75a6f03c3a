# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by with-pipewire.sh and with-atspi.sh: servers that run beside a command in a private
# place of the script's, named NAME (morvend-NAME.XXXXXX), and are stopped by pid when the
# script ends, the last started first.
# shellcheck shell=bash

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

# Each server dies with the script, even when it is killed and cannot stop them: its parent is
# the script itself (exec), not a subshell of it that would outlive it.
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
