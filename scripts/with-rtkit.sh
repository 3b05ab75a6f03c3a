#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# with-rtkit.sh --authority PROGRAM [--refused] COMMAND...: runs COMMAND with a private system
# bus on which RealtimeKit (rtkit-daemon) serves real-time scheduling as on a desktop, all
# stopped by pid after. PROGRAM stands in for polkit's authority, which RealtimeKit asks: it
# grants every request, as polkit does for a program of the active session, or with --refused
# none (morvend_authority, built with the tests). rtkit-daemon runs as root only; without root,
# COMMAND runs without a system bus. MORVEND_RTKIT tells COMMAND which it got: granted, refused,
# or empty.
set -euo pipefail

authority=""
refused=""
while (($#)); do
    case $1 in
    --authority) authority=${2-} && shift 2 ;;
    --refused) refused=--refuse && shift ;;
    *) break ;;
    esac
done
[[ -x $authority ]] && (($#)) ||
    { echo "usage: $0 --authority PROGRAM [--refused] COMMAND [ARGS...]" >&2; exit 2; }

rtkit=/usr/libexec/rtkit-daemon
if ((EUID != 0)) || [[ ! -x $rtkit ]]; then
    export MORVEND_RTKIT=""
    exec "$@"
fi

place="$(mktemp -d "${TMPDIR:-/tmp}/morvend-rtkit.XXXXXX")"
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

# Each dies with this script, even when it is killed and cannot stop them.
start() {
    local log=$1
    shift
    (exec setpriv --pdeathsig SIGKILL "$@" 2>>"$log") &
    servers+=($!)
}

# Waits until a name is served on the bus, for at most ten seconds.
await() {
    local try
    for ((try = 0; try < 100; ++try)); do
        dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true' &&
            return 0
        sleep 0.1
    done
    echo "$0: nothing serves $1:" >&2
    cat "$place"/*.log >&2
    exit 1
}

# A system bus of its own, open to all that run here.
cat >"$place/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$place/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$place/system_bus_socket"
start "$place/bus.log" dbus-daemon --config-file="$place/bus.conf" --nofork --nopidfile
for ((try = 0; try < 100; ++try)); do
    [[ -S $place/system_bus_socket ]] && break
    sleep 0.1
done
start "$place/authority.log" "$authority" ${refused:+"$refused"}
await org.freedesktop.PolicyKit1
# It may write no file at all once it has limited itself: it logs to the system log, if any.
start /dev/null "$rtkit"
await org.freedesktop.RealtimeKit1
export MORVEND_RTKIT=${refused:+refused}
export MORVEND_RTKIT=${MORVEND_RTKIT:-granted}

status=0
"$@" || status=$?
exit "$status"
