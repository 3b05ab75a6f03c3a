# SPDX-License-Identifier: GPL-3.0-or-later
# servers.sh, sourced by the scripts that run a command beside private servers: each server is
# started with start, in the folder $place that the script has made, and stopped by pid, the last
# started first, when the script ends; then $place goes.

servers=()
stop() {
    local i
    for ((i = ${#servers[@]} - 1; i >= 0; --i)); do
        kill -TERM "${servers[i]}" 2>/dev/null || true
        kill -CONT "${servers[i]}" 2>/dev/null || true # one a test left frozen
        wait "${servers[i]}" 2>/dev/null || true
    done
    rm -rf "$place"
}
trap stop EXIT
trap 'exit 130' INT TERM

# start LOG COMMAND...: each server dies with the script, even when it is killed and cannot stop
# them: its parent is the script itself (exec), not a subshell of it that would outlive it.
start() {
    local log=$1
    shift
    (exec setpriv --pdeathsig SIGKILL "$@" >>"$place/$log.log" 2>&1) &
    servers+=($!)
}

# await WHAT COMMAND...: waits for a condition, for at most twenty seconds, as long as the
# servers run.
await() {
    local what=$1 try pid
    shift
    for ((try = 0; try < 200; ++try)); do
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
