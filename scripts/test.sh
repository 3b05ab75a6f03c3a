#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" xvfb xauth xdotool pulseaudio pulseaudio-utils \
    librsvg2-bin desktop-file-utils appstream groff-base dpkg-dev file x11-utils
cd "$root/build"
ctest --output-on-failure --timeout 600
