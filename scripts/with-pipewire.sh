#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# with-pipewire.sh [--block N] [--reference] COMMAND...: runs COMMAND beside a private PipeWire
# stack (a D-Bus session bus, pipewire with a stereo null sink at the graph's rate of 48 kHz, as a
# desktop's, wireplumber and pipewire-pulse, which serves the PulseAudio protocol), stopped by pid
# after. --block forces the graph's block to N samples. --reference adds a second null sink,
# morvend_reference, for a reference stream.
# with-pipewire.sh --serve: inside such a run, a new pipewire-pulse in the place of a stopped one.
set -euo pipefail

if [[ ${1-} == --serve ]]; then
    [[ -n ${MORVEND_PULSE_PID-} ]] || { echo "$0 --serve: not inside a run" >&2; exit 2; }
    exec pipewire-pulse
fi
block=""
reference=""
while (($#)); do
    case $1 in
    --block)
        block=${2-}
        [[ $block =~ ^[1-9][0-9]*$ ]] || { echo "$0: --block takes a number of samples" >&2; exit 2; }
        shift 2
        ;;
    --reference)
        reference=morvend_reference
        shift
        ;;
    *) break ;;
    esac
done
(($#)) || { echo "usage: $0 [--block N] [--reference] COMMAND [ARGS...]" >&2; exit 2; }

source "$(dirname "${BASH_SOURCE[0]}")/servers.sh"
place_servers pipewire

mkdir -m 700 "$place/home" "$place/run" "$place/config" "$place/state" "$place/data"
mkdir -p "$place/config/pipewire/pipewire.conf.d" "$place/config/wireplumber/main.lua.d" \
    "$place/config/wireplumber/bluetooth.lua.d" "$place/config/wireplumber/wireplumber.conf.d"
export HOME="$place/home" XDG_RUNTIME_DIR="$place/run" XDG_CONFIG_HOME="$place/config"
export XDG_STATE_HOME="$place/state" XDG_DATA_HOME="$place/data"
export PIPEWIRE_RUNTIME_DIR="$place/run" PULSE_RUNTIME_PATH="$place/run/pulse"
export PULSE_SERVER="unix:$place/run/pulse/native" DBUS_SESSION_BUS_ADDRESS="unix:path=$place/run/bus"
unset PIPEWIRE_REMOTE PULSE_SINK PULSE_SOURCE PULSE_CLIENTCONFIG DISPLAY WAYLAND_DISPLAY
export MORVEND_WITH_PULSE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"

# The sinks at the graph's own rate (48 kHz) and in stereo, as a desktop's would be; the first is
# the default, and the two run in one group on one clock, as the outputs of one device would. No
# minimum block for a machine that looks virtual: the block is what the clients ask for, or what
# --block forces.
sink() {
    cat <<CONF
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = $1
            node.description = "$1"
            media.class      = "Audio/Sink"
            audio.position   = [ FL FR ]
            priority.session = $2
            node.group       = morvend
            monitor.channel-volumes = true
        }
    }
CONF
}
{
    cat <<'CONF'
context.properties = {
    default.clock.min-quantum = 16
    vm.overrides = { default.clock.min-quantum = 16 }
}
context.objects = [
CONF
    sink morvend_null 2000
    [[ -z $reference ]] || sink "$reference" 1000
    echo ']'
} >"$place/config/pipewire/pipewire.conf.d/morvend-null-sink.conf"

mkdir -p "$place/config/pipewire/pipewire-pulse.conf.d"
cat >"$place/config/pipewire/pipewire-pulse.conf.d/morvend.conf" <<'CONF'
pulse.properties = { vm.overrides = { pulse.min.quantum = 256/48000 } }
CONF
# Nothing but the null sink: no devices, cameras or Bluetooth of this machine, and so no logind,
# which the Bluetooth monitor asks for and a machine without systemd lacks. WirePlumber 0.4
# (Debian 12) reads Lua, these after the 50- files that set the monitors up and before
# 90-enable-all, which starts them; 0.5 reads SPA-JSON, and warns of Lua files.
if wireplumber --version | grep -q 'Linked with libwireplumber 0\.4\.'; then
    printf '%s\n' 'alsa_monitor.enabled = false' 'v4l2_monitor.enabled = false' \
        'libcamera_monitor.enabled = false' >"$place/config/wireplumber/main.lua.d/80-morvend.lua"
    printf 'bluez_monitor.enabled = false\n' >"$place/config/wireplumber/bluetooth.lua.d/80-morvend.lua"
else
    cat >"$place/config/wireplumber/wireplumber.conf.d/99-morvend.conf" <<'CONF'
wireplumber.profiles = {
    main = {
        hardware.audio = disabled
        hardware.bluetooth = disabled
        hardware.video-capture = disabled
    }
}
CONF
fi

start bus dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS"
await "the session bus" test -S "$place/run/bus"
start pipewire pipewire
await "pipewire" test -S "$place/run/pipewire-0"
start wireplumber wireplumber
start pulse pipewire-pulse
export MORVEND_PULSE_PID=${servers[-1]} MORVEND_SERVER_PIDS="${servers[*]:1}"
export MORVEND_SINK=48000,2,float32le MORVEND_REFERENCE_SINK=$reference
await "the null sink" bash -c 'pactl info | grep -qx "Default Sink: morvend_null"'
if [[ -n $block ]]; then
    await "the forced block" pw-metadata -n settings 0 clock.force-quantum "$block"
fi
export MORVEND_BLOCK=${block:-0}

status=0
"$@" || status=$?
exit "$status"
