#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# with-weston.sh [--scale N] [--size WxH] COMMAND...: runs COMMAND as a client of a private
# Weston, nested in a private Xvfb, both stopped by pid afterwards; COMMAND's status is the
# script's. The output is WxH device pixels (1920x1080 unless told) at output scale N (1 unless
# told; Weston takes whole numbers only). COMMAND sees WAYLAND_DISPLAY and no DISPLAY, and
# MORVEND_WESTON_X_DISPLAY names the X display that shows the output, for xdotool.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

scale=1 size=1920x1080
while (($#)); do
    case $1 in
        --scale) scale=$2; shift 2 ;;
        --size) size=$2; shift 2 ;;
        *) break ;;
    esac
done
(($#)) || { echo "usage: $0 [--scale N] [--size WxH] COMMAND [ARGS...]" >&2; exit 2; }
[[ $scale =~ ^[1-9]$ && $size =~ ^[0-9]+x[0-9]+$ ]] || { echo "$0: bad --scale or --size" >&2; exit 2; }
width=${size%x*} height=${size#*x}

place="$(mktemp -d "${TMPDIR:-/tmp}/morvend-weston.XXXXXX")"
xserver="" weston=""
stop() {
    local pid
    for pid in $weston $xserver; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$place"
}
trap stop EXIT
trap 'exit 130' INT TERM

# The Weston output's X window is WxH, at the top left corner; the margin beside it lets
# xdotool move the pointer out of the output and back in.
Xvfb -displayfd 3 -screen 0 "$((width + 16))x$((height + 16))x24" -nolisten tcp \
    3>"$place/display" >"$place/xvfb.log" 2>&1 &
xserver=$!
for ((try = 0; try < 100; ++try)); do
    [[ -s $place/display ]] && break
    kill -0 "$xserver" 2>/dev/null || { cat "$place/xvfb.log" >&2; exit 1; }
    sleep 0.1
done
[[ -s $place/display ]] || { echo "$0: Xvfb did not start" >&2; exit 1; }
x_display=":$(<"$place/display")"

mkdir -m 700 "$place/run"
env -u WAYLAND_DISPLAY DISPLAY="$x_display" XDG_RUNTIME_DIR="$place/run" weston \
    --backend=x11-backend.so --use-pixman --scale="$scale" \
    --width="$((width / scale))" --height="$((height / scale))" \
    --socket=wayland-morvend --config="$root/scripts/weston.ini" >"$place/weston.log" 2>&1 &
weston=$!
for ((try = 0; try < 100; ++try)); do
    [[ -S $place/run/wayland-morvend ]] && break
    kill -0 "$weston" 2>/dev/null || { cat "$place/weston.log" >&2; exit 1; }
    sleep 0.1
done
[[ -S $place/run/wayland-morvend ]] || { echo "$0: Weston did not start" >&2; exit 1; }

status=0
env -u DISPLAY XDG_RUNTIME_DIR="$place/run" WAYLAND_DISPLAY=wayland-morvend \
    XDG_SESSION_TYPE=wayland MORVEND_WESTON_X_DISPLAY="$x_display" "$@" || status=$?
exit "$status"
