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

source "$(dirname "${BASH_SOURCE[0]}")/servers.sh"
place_servers rtkit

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
served() {
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}
start bus dbus-daemon --config-file="$place/bus.conf" --nofork --nopidfile
await "the system bus" test -S "$place/system_bus_socket"
start authority "$authority" ${refused:+"$refused"}
await "the authority" served org.freedesktop.PolicyKit1
# Unlimited: the limits it would set itself (on its user's processes among them) keep a second
# daemon, of another run beside this one, from starting its threads, and it could not write here.
start rtkit "$rtkit" --stderr --no-limit-resources
await "RealtimeKit" served org.freedesktop.RealtimeKit1
export MORVEND_RTKIT=${refused:+refused}
export MORVEND_RTKIT=${MORVEND_RTKIT:-granted}

status=0
"$@" || status=$?
exit "$status"
