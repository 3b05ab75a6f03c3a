#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# with-atspi.sh COMMAND...: runs COMMAND beside a private accessibility stack, stopped by pid
# after: a D-Bus session bus and AT-SPI's bus launcher, which runs the accessibility bus and its
# registry. Accessibility is switched on as a screen reader switches it on, so that programs
# started by COMMAND on this session bus tell their events to the registry's listeners.
set -euo pipefail
(($#)) || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

source "$(dirname "${BASH_SOURCE[0]}")/servers.sh"
place_servers atspi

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
