#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# arm64.sh: the program as a Raspberry Pi runs it, in fresh arm64 Debian 12 roots (the release of
# Raspberry Pi OS) on this machine under emulation (scripts/in-debian.sh --arch arm64), from a
# clone of HEAD. First what must pass, in this order: the package built natively from the clean
# clone, its headless tests (ctest -L headless) run in the build, checked by lintian and the
# package checks (scripts/package.sh --arch arm64); in a second fresh root, the package installed
# with apt, and its autopkgtest `sending`. Then in that root what the emulator may hold back,
# each part's verdict told and the run going on: the tree built for the tests; the tone tests
# that time what is heard, but the whole sending run of 252 s; the first 40 bits of a sending
# run on PulseAudio and on PipeWire against a reference played beside them (bench_tones 40); the
# fast drawing with every cell checked (tst_program's X11 rows) and timed against the bare timer
# (bench/fast_drawing). The status is that of the parts that must pass; each part tells how long
# it took. It takes 26 minutes on 4 cores, 36 on 2: too long for CI, it is run by
# hand, and its figures go to docs/performance.md.
set -euo pipefail
# A run takes long: bash reads the whole script first, so that an edit meanwhile cannot change it.
{
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The roots have this machine's /tmp.
place="$(mktemp -d /tmp/morvend-arm64.XXXXXX)"
trap 'rm -rf "$place"' EXIT

started=$SECONDS
"$root/scripts/package.sh" --arch arm64 "$place/package"
echo "### the package built and checked: $((SECONDS - started)) s"

# shellcheck disable=SC2016 # expanded in the root
"$root/scripts/in-debian.sh" --arch arm64 12 bash -c '
set -euo pipefail
package=$1
parts=()
failed=()
# part NAME COMMAND...: runs COMMAND, tells how long it took and whether it failed.
part() {
    local name=$1 started=$SECONDS status=0
    shift
    echo "### $name"
    "$@" || status=$?
    parts+=("$name $((SECONDS - started)) s")
    ((status == 0)) || failed+=("$name (status $status)")
    echo "### $name: status $status after $((SECONDS - started)) s"
    return "$status"
}

export DEBIAN_FRONTEND=noninteractive
part "package installed" sh -c "apt-get update -q && apt-get install -y -q \
    --no-install-recommends $package/morvend_*_arm64.deb"
part "autopkgtest sending" sh -c "./scripts/packages.sh autopkgtest &&
    autopkgtest $package/morvend_*_arm64.changes -- null"

# What the emulator may hold back: each told, none ending the run.
part "tree built for the tests" ./scripts/setup.sh xvfb xauth xdotool pulseaudio \
    pulseaudio-utils pipewire pipewire-pulse wireplumber dbus-daemon rtkit fonts-dejavu-core
cd build
part "tone tests" ctest --output-on-failure --label-regex timing --tests-regex "^tones_" \
    --label-exclude whole --timeout 900 || true
for server in "with-pulse.sh --reference" "with-pipewire.sh --reference"; do
    part "first 40 bits, $server" ../scripts/with-rtkit.sh \
        --authority tests/tones/morvend_authority ../scripts/$server bench/bench_tones 40 || true
done
part "fast drawing, every cell" sh -c "cd tests/program &&
    ./tst_program drawsFast:\"X11, scale 1.25\" drawsFast:\"X11, scale 2\"" || true
part "fast drawing against the bare timer" env QT_SCALE_FACTOR=1.25 \
    xvfb-run -a -s "-screen 0 1400x1024x24" bench/fast_drawing "$(date +%s%N)" 5 || true

printf -v took "%s, " "${parts[@]}"
echo "Took: ${took}$SECONDS s in this root"
((${#failed[@]} == 0)) || printf "failed: %s\n" "${failed[@]}"
' arm64 "$place/package"
echo "$SECONDS s in all"
}
