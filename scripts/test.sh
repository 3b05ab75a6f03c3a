#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# test.sh [--build | CTEST_OPTION...]: installs what is missing, builds, and runs every test (or
# those that the options choose, as -R tones_); then runs in a second build, with the
# sanitizers, what they can find. With --build it installs and makes both builds, and runs
# nothing. Tests that share nothing run side by side, those that time sound or frames one at a
# time (the lock "timing" in tests/), and nothing that takes the cores runs beside them. A test
# that could not run is counted as skipped and named with its reason; under CI (CI=true), where
# everything is installed, a skip fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
packages=(xvfb xauth xdotool pulseaudio pulseaudio-utils
    desktop-file-utils appstream groff-base dpkg-dev file x11-utils
    pipewire pipewire-pulse wireplumber dbus-daemon rtkit weston fonts-dejavu-core lintian
    at-spi2-core mutter kwin-wayland kwin-style-breeze xwayland)
# The second build: AddressSanitizer and UndefinedBehaviorSanitizer, and a leak fails too. It
# runs every test that can reach memory faults, the whole sending run of the tone thread
# included; left out are the package's tests (a sanitized program is not one to ship) and the
# tone cases that differ from another only in a sink's format or block, which time the same code.
sanitizer_build=("$root/scripts/build.sh" "$root/build-sanitize" -DMORVEND_SANITIZE=ON)
sanitized=(--timeout 900 --exclude-regex '^install_' --label-exclude timing_variant)
if [[ ${1-} == --build ]]; then
    "$root/scripts/setup.sh" "${packages[@]}"
    exec "${sanitizer_build[@]}"
fi

parts=()
# part NAME COMMAND...: runs COMMAND and keeps how long it took.
part() {
    local name=$1 started=$SECONDS
    shift
    "$@" || return
    parts+=("$name $((SECONDS - started)) s")
    echo "$name: $((SECONDS - started)) s"
}

# suite BUILD CTEST_OPTION...: runs the tests of BUILD; then names those that skipped, with what
# their test functions said.
suite() {
    local build=$1 skipped
    shift
    # Most tests wait on timers and servers rather than compute: more of them than cores.
    (cd "$build" && ctest --output-on-failure --parallel 6 --output-junit junit.xml "$@") || return
    skipped=$(awk '
        /<testcase / { name = $0; sub(/^[^"]*"/, "", name); sub(/".*/, "", name); skipping = 0 }
        /<skipped / { skipping = 1; list = list "\n  " name; ++count }
        skipping && sub(/^(.*<system-out>)?SKIP   : /, "") { list = list "\n    " $0 }
        END { if (count) print count " skipped:" list }' "$build/junit.xml") || return
    [[ -z $skipped ]] && return
    echo "$skipped"
    if [[ ${CI-} == true ]]; then
        echo "Under CI every test runs: a skip fails the run." >&2
        return 1
    fi
}

part "set-up and build" "$root/scripts/setup.sh" "${packages[@]}"
part "suite" suite "$root/build" --timeout 600 "$@"
part "sanitizer build" "${sanitizer_build[@]}"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 part "sanitizer suite" \
    suite "$root/build-sanitize" "${sanitized[@]}" "$@"
printf -v took '%s, ' "${parts[@]}"
echo "Took: ${took}$SECONDS s in all"
