#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# test.sh [--untimed | --timed] [--no-sanitizers] [--leave-out LABEL] [CTEST_OPTION...]: installs
# what is missing, builds, and runs every test (or those that the options choose, as -R tones_;
# not those labelled LABEL); then runs in a second build, with the sanitizers, what they can find
# (not with --no-sanitizers). In each build, first the tests that time nothing, six at a
# time; then those that time sound or frames (label timing), one after the other with the cores
# to themselves. --untimed makes the builds and runs the first kind only, --timed the second.
# A test that could not run is counted as skipped and named with its reason; under CI (CI=true),
# where everything is installed, a skip fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
packages=(xvfb xauth xdotool pulseaudio pulseaudio-utils
    desktop-file-utils appstream groff-base dpkg-dev file x11-utils
    pipewire pipewire-pulse wireplumber dbus-daemon rtkit weston fonts-dejavu-core lintian
    at-spi2-core mutter kwin-wayland kwin-style-breeze xwayland grim wtype
    git faketime locales-all disorderfs diffoscope-minimal) # the last five: the package tests
# Of the wlroots family of Raspberry Pi OS's desktop, the one each release has that runs
# headless: sway on Debian 12, labwc, which sets its output through wlr-randr, on 13.
case $(. /etc/os-release && echo "$VERSION_CODENAME") in
    bookworm) packages+=(sway) ;;
    *) packages+=(labwc wlr-randr) ;;
esac
kinds=(untimed timed)
sanitizers=yes
leave_out=""
while (($#)); do
    case $1 in
    --untimed) kinds=(untimed) ;;
    --timed) kinds=(timed) ;;
    --no-sanitizers) sanitizers="" ;;
    --leave-out) leave_out=$2 && shift ;;
    *) break ;;
    esac
    shift
done

parts=()
# part NAME COMMAND...: runs COMMAND and keeps how long it took.
part() {
    local name=$1 started=$SECONDS
    shift
    "$@" || return
    parts+=("$name $((SECONDS - started)) s")
    echo "$name: $((SECONDS - started)) s"
}

# suite BUILD KIND [LEFT_OUT] CTEST_OPTION...: runs the tests of BUILD of that kind, untimed or
# timed, but those labelled LEFT_OUT; then names those that skipped, with what their test
# functions said. (CTest heeds the last --label-exclude alone.)
suite() {
    local build=$1 kind=$2 left_out=$3 skipped
    shift 3
    local chosen=(--label-exclude "timing${left_out:+|$left_out}" --parallel 6) # most wait
    if [[ $kind == timed ]]; then
        chosen=(--label-regex timing)
        [[ -z $left_out ]] || chosen+=(--label-exclude "$left_out")
    fi
    (cd "$build" && ctest --output-on-failure --output-junit "$kind.xml" "${chosen[@]}" "$@") ||
        return
    skipped=$(awk '
        /<testcase / { name = $0; sub(/^[^"]*"/, "", name); sub(/".*/, "", name); skipping = 0 }
        /<skipped / { skipping = 1; list = list "\n  " name; ++count }
        skipping && sub(/^(.*<system-out>)?SKIP   : /, "") { list = list "\n    " $0 }
        END { if (count) print count " skipped:" list }' "$build/$kind.xml") || return
    [[ -z $skipped ]] && return
    echo "$skipped"
    if [[ ${CI-} == true ]]; then
        echo "Under CI every test runs: a skip fails the run." >&2
        return 1
    fi
}

# The package's build dependencies too, for the package tests' second build.
part "set-up and build" "$root/scripts/setup.sh" --build-deps "${packages[@]}"
for kind in "${kinds[@]}"; do
    part "$kind suite" suite "$root/build" "$kind" "$leave_out" --timeout 600 "$@"
done

# The second build: AddressSanitizer and UndefinedBehaviorSanitizer, and a leak fails too. It
# runs every test that can reach memory faults, the whole sending run of the tone thread
# included; left out are the package's tests (a sanitized program is not one to ship) and the
# tone cases that differ from another only in a sink's format or block (label variant), which
# time the same code.
if [[ -n $sanitizers ]]; then
    part "sanitizer build" "$root/scripts/build.sh" "$root/build-sanitize" -DMORVEND_SANITIZE=ON
    for kind in "${kinds[@]}"; do
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 part "sanitizer $kind suite" \
            suite "$root/build-sanitize" "$kind" "variant${leave_out:+|$leave_out}" --timeout 900 \
            --exclude-regex '^install_' "$@"
    done
fi
printf -v took '%s, ' "${parts[@]}"
echo "Took: ${took}$SECONDS s in all"
