#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" xvfb xauth xdotool pulseaudio pulseaudio-utils \
    desktop-file-utils appstream groff-base dpkg-dev file x11-utils \
    pipewire pipewire-pulse wireplumber dbus-daemon rtkit weston fonts-dejavu-core lintian \
    at-spi2-core mutter kwin-wayland kwin-style-breeze xwayland
(cd "$root/build" && ctest --output-on-failure --timeout 600)

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer; a leak fails too.
# The package tests are left out: a sanitized program is not one to ship.
"$root/scripts/build.sh" "$root/build-sanitize" -DMORVEND_SANITIZE=ON
cd "$root/build-sanitize"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure --timeout 900 --exclude-regex '^install_'
