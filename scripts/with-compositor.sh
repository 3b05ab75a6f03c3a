#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# with-compositor.sh weston|mutter|kwin|sway|labwc [--scale N] [--size WxH] COMMAND...: runs
# COMMAND as a client of a private Wayland compositor: Weston, GNOME's mutter or KDE's KWin
# nested in a private Xvfb, mutter and KWin on a private D-Bus session bus; or one of the wlroots
# family that Raspberry Pi OS's desktop belongs to, sway or labwc, on wlroots' headless backend
# with its software renderer. Everything is stopped by pid afterwards; COMMAND's status is the
# script's. The output is WxH device pixels (1920x1080 unless told) at output scale N (1 unless
# told; Weston and mutter take whole numbers only). COMMAND sees WAYLAND_DISPLAY and no DISPLAY;
# MORVEND_COMPOSITOR_X_DISPLAY names the X display that shows a nested output, for xdotool (sway
# and labwc have none: grim reads their screen, wtype types on it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage="usage: $0 weston|mutter|kwin|sway|labwc [--scale N] [--size WxH] COMMAND [ARGS...]"
compositor=${1-}
[[ $compositor =~ ^(weston|mutter|kwin|sway|labwc)$ ]] || { echo "$usage" >&2; exit 2; }
shift
scale=1 size=1920x1080
while (($#)); do
    case $1 in
        --scale) scale=$2; shift 2 ;;
        --size) size=$2; shift 2 ;;
        *) break ;;
    esac
done
(($#)) || { echo "$usage" >&2; exit 2; }
scales='^[1-9]$'
[[ $compositor =~ ^(kwin|sway|labwc)$ ]] && scales='^[1-9](\.[0-9]+)?$'
[[ $scale =~ $scales && $size =~ ^[0-9]+x[0-9]+$ ]] || { echo "$0: bad --scale or --size" >&2; exit 2; }
width=${size%x*} height=${size#*x}
logical_width=$(awk "BEGIN { print int($width / $scale) }")
logical_height=$(awk "BEGIN { print int($height / $scale) }")

source "$(dirname "${BASH_SOURCE[0]}")/servers.sh"
place_servers "$compositor"

mkdir -m 700 "$place/home" "$place/run"
export HOME="$place/home" XDG_RUNTIME_DIR="$place/run"
export XDG_CONFIG_HOME="$place/home/.config" XDG_CACHE_HOME="$place/home/.cache"
export XDG_DATA_HOME="$place/home/.local/share" XDG_STATE_HOME="$place/home/.local/state"
unset WAYLAND_DISPLAY WAYLAND_SOCKET DBUS_SESSION_BUS_ADDRESS XDG_SESSION_TYPE XDG_CURRENT_DESKTOP

if [[ $compositor =~ ^(sway|labwc)$ ]]; then
    # As a user who is not root, which sway insists on, with no seat to ask for one (libseat's
    # noop backend); the session's folders are that user's.
    user=nobody
    chown -R "$user:" "$place/home" "$place/run"
    chmod o+x "$place"
    wlroots=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups --pdeathsig SIGKILL
        env LIBSEAT_BACKEND=noop WLR_BACKENDS=headless WLR_RENDERER=pixman
        WLR_LIBINPUT_NO_DEVICES=1)
    case $compositor in
        sway)
            printf 'output HEADLESS-1 resolution %s scale %s\nxwayland disable\n' "$size" "$scale" \
                >"$place/sway.conf"
            start sway "${wlroots[@]}" sway --config "$place/sway.conf"
            ;;
        labwc)
            start labwc "${wlroots[@]}" labwc
            ;;
    esac
    await "$compositor" compgen -G "$place/run/wayland-[0-9]"
    socket=$(compgen -G "$place/run/wayland-[0-9]")
    if [[ $compositor == labwc ]]; then
        # labwc's headless output is the size and scale that a client of the output management
        # asks for.
        await "the output's mode" env WAYLAND_DISPLAY="$socket" \
            wlr-randr --output HEADLESS-1 --custom-mode "$size" --scale "$scale"
    fi
    # COMMAND's runtime folder is its own user's, as Qt expects.
    mkdir -m 700 "$place/client-run"
    status=0
    env -u DISPLAY WAYLAND_DISPLAY="$socket" XDG_SESSION_TYPE=wayland \
        XDG_RUNTIME_DIR="$place/client-run" "$@" || status=$?
    exit "$status"
fi

# The output's X window is WxH, at the top left corner; the margin beside it lets xdotool move
# the pointer out of the output and back in.
start xvfb Xvfb -displayfd 3 -screen 0 "$((width + 16))x$((height + 16))x24" -nolisten tcp \
    3>"$place/display"
await Xvfb test -s "$place/display"
x_display=":$(<"$place/display")"

socket=wayland-morvend
case $compositor in
    weston)
        start weston env DISPLAY="$x_display" weston --backend=x11-backend.so --use-pixman \
            --scale="$scale" --width="$logical_width" --height="$logical_height" \
            --socket="$socket" --config="$root/scripts/weston.ini"
        ;;
    mutter | kwin)
        start dbus dbus-daemon --session --nofork --address="unix:path=$place/run/bus"
        export DBUS_SESSION_BUS_ADDRESS="unix:path=$place/run/bus"
        await "D-Bus" test -S "$place/run/bus"
        ;;&
    mutter)
        # The nested output is the size and scale of mutter's test monitor.
        start mutter env DISPLAY="$x_display" MUTTER_DEBUG_DUMMY_MODE_SPECS="${width}x$height" \
            MUTTER_DEBUG_DUMMY_MONITOR_SCALES="$scale" \
            mutter --nested --wayland --no-x11 --wayland-display="$socket"
        ;;
    kwin)
        # A copy without the file capabilities of the installed one, which a container refuses
        # to run.
        cp /usr/bin/kwin_wayland "$place/kwin_wayland"
        # KWin 6 takes the output's scale from its output settings, not from --scale.
        mkdir -p "$XDG_CONFIG_HOME"
        cat >"$XDG_CONFIG_HOME/kwinoutputconfig.json" <<JSON
[
    { "name": "outputs", "data": [ { "connectorName": "X11-0", "scale": $scale,
        "mode": { "width": $width, "height": $height, "refreshRate": 60000 } } ] },
    { "name": "setups", "data": [ { "lidClosed": false, "outputs": [ { "enabled": true,
        "outputIndex": 0, "position": { "x": 0, "y": 0 }, "priority": 0 } ] } ] }
]
JSON
        start kwin "$place/kwin_wayland" --x11-display "$x_display" --socket "$socket" \
            --width "$logical_width" --height "$logical_height" --scale "$scale" \
            --no-global-shortcuts
        ;;
esac
await "$compositor" test -S "$place/run/$socket"

status=0
env -u DISPLAY WAYLAND_DISPLAY="$socket" XDG_SESSION_TYPE=wayland \
    MORVEND_COMPOSITOR_X_DISPLAY="$x_display" "$@" || status=$?
exit "$status"
