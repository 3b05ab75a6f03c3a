#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The tones against their reference, on PulseAudio, and on PipeWire at the block its clients ask
# for and at blocks forced to 1024 and 2048 samples; each once as it is and once beside two busy
# processes, which are stopped by pid after.
#   bench/tones.sh [BITS, 80 if not given]   (after a build into build/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bits=${1:-80}

busy=()
calm() {
    local pid
    for pid in "${busy[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    busy=()
}
trap calm EXIT

status=0
for load in "as it is" "beside two sha256sum /dev/zero"; do
    for server in "with-pulse.sh" "with-pipewire.sh" "with-pipewire.sh --block 1024" \
        "with-pipewire.sh --block 2048"; do
        echo "### ${server%.sh*}${server#*.sh}, $load"
        if [[ $load != "as it is" ]]; then
            sha256sum /dev/zero >/dev/null &
            busy+=($!)
            sha256sum /dev/zero >/dev/null &
            busy+=($!)
        fi
        # shellcheck disable=SC2086 # the server's command and its options
        "$root/scripts/"$server "$root/build/bench/bench_tones" "$bits" || status=1
        calm
        echo
    done
done
exit "$status"
