#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# with-pipewire.sh [--block N] [--speaker MS] [--changes] [--reference] COMMAND...: runs COMMAND
# beside a private PipeWire stack (a D-Bus session bus, pipewire with a stereo null sink,
# morvend_null, at the graph's rate of 48 kHz, as a desktop's, wireplumber and pipewire-pulse,
# which serves the PulseAudio protocol), stopped by pid after. --block forces the graph's block to
# N samples. --speaker makes the default sink morvend_speaker, a speaker of MS ms (0 to 500)
# latency, as Bluetooth and HDMI ones are: it tells clients so in their stream's timing, and
# plays into morvend_null that much later. --changes adds the sinks a test moves streams to:
# morvend_other, a null sink without latency, and morvend_far, a speaker of 200 ms before
# morvend_null. --reference adds a second null sink, morvend_reference, for a reference stream,
# behind a speaker of its own, morvend_reference_speaker, with --speaker. The speakers are the
# program morvend_speaker of the build (build/ unless --speaker-program names another). COMMAND
# is told the sinks: MORVEND_NULL_SINK, the one to record; MORVEND_SPEAKER and
# MORVEND_SPEAKER_MS, the default speaker and its latency; MORVEND_SPEAKERS, each speaker with the
# null sink it plays into (NAME=NULL ...); MORVEND_OTHER_SINK and MORVEND_FAR_SPEAKER.
# with-pipewire.sh --serve: inside such a run, a new pipewire-pulse in the place of a stopped one.
set -euo pipefail

# speaker NAME MS NULL PRIORITY: a sink of MS ms latency before the null sink NULL, in a process
# of its own (tests/tones/support/speaker.cpp), which a test unplugs by ending it: its pid is in
# speaker-NAME.pid.
speaker() {
    start "$1" "$speakers_program" "$@"
    echo "${servers[-1]}" >"$XDG_RUNTIME_DIR/speaker-$1.pid"
    await "the speaker $1" bash -c "pactl list short sinks | cut -f2 | grep -qx '$1'"
}

if [[ ${1-} == --serve ]]; then
    [[ -n ${MORVEND_PULSE_PID-} ]] || { echo "$0 --serve: not inside a run" >&2; exit 2; }
    exec pipewire-pulse
fi
block=""
speaker=""
speakers_program="$(dirname "${BASH_SOURCE[0]}")/../build/tests/tones/morvend_speaker"
changes=""
reference=""
while (($#)); do
    case $1 in
    --block)
        block=${2-}
        [[ $block =~ ^[1-9][0-9]*$ ]] || { echo "$0: --block takes a number of samples" >&2; exit 2; }
        shift 2
        ;;
    --speaker)
        speaker=${2-}
        [[ $speaker =~ ^(0|[1-9][0-9]*)$ ]] && ((speaker <= 500)) ||
            { echo "$0: --speaker takes a latency of 0 to 500 ms" >&2; exit 2; }
        shift 2
        ;;
    --changes)
        changes=yes
        shift
        ;;
    --speaker-program)
        speakers_program=${2-}
        [[ -x $speakers_program ]] || { echo "$0: no program $speakers_program" >&2; exit 2; }
        shift 2
        ;;
    --reference)
        reference=morvend_reference
        shift
        ;;
    *) break ;;
    esac
done
(($#)) || { echo "usage: $0 [--block N] [--speaker MS] [--changes] [--reference]" \
    "[--speaker-program PATH] COMMAND [ARGS...]" >&2; exit 2; }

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

# morvend_other, made by the pulse server as a module of its own, can be unplugged by unloading
# that, and comes back with every new server.
mkdir -p "$place/config/pipewire/pipewire-pulse.conf.d"
{
    echo 'pulse.properties = { vm.overrides = { pulse.min.quantum = 256/48000 } }'
    [[ -z $changes ]] || cat <<'CONF'
pulse.cmd = [
    { cmd = "load-module" args = "module-null-sink sink_name=morvend_other format=float32le rate=48000 channels=2 sink_properties=priority.session=100" }
]
CONF
} >"$place/config/pipewire/pipewire-pulse.conf.d/morvend.conf"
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
export MORVEND_SINK=48000,2,float32le MORVEND_NULL_SINK=morvend_null
await "the null sink" bash -c 'pactl info | grep -qx "Default Sink: morvend_null"'
# Each speaker above the null sinks, the default one above all, and the tests told which null sink
# is heard behind each.
speakers=()
unset MORVEND_OTHER_SINK MORVEND_FAR_SPEAKER
if [[ -n $speaker ]]; then
    speaker morvend_speaker "$speaker" morvend_null 3000
    speakers+=(morvend_speaker=morvend_null)
    if [[ -n $reference ]]; then
        speaker morvend_reference_speaker "$speaker" morvend_reference 900
        speakers+=(morvend_reference_speaker=morvend_reference)
        reference=morvend_reference_speaker
    fi
    await "the speaker" bash -c 'pactl info | grep -qx "Default Sink: morvend_speaker"'
fi
if [[ -n $changes ]]; then
    speaker morvend_far 200 morvend_null 200
    speakers+=(morvend_far=morvend_null)
    await "the other sink" bash -c "pactl list short sinks | cut -f2 | grep -qx morvend_other"
    export MORVEND_OTHER_SINK=morvend_other MORVEND_FAR_SPEAKER=morvend_far
fi
export MORVEND_SPEAKER=${speaker:+morvend_speaker} MORVEND_SPEAKER_MS=${speaker:-0}
export MORVEND_SPEAKERS="${speakers[*]}" MORVEND_REFERENCE_SINK=$reference
export MORVEND_SERVER_PIDS="${servers[*]:1}"
if [[ -n $block ]]; then
    await "the forced block" pw-metadata -n settings 0 clock.force-quantum "$block"
fi
export MORVEND_BLOCK=${block:-0}

status=0
"$@" || status=$?
exit "$status"
