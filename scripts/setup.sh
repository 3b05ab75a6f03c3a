#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# setup.sh [--target TARGET] [--build-deps] [PACKAGE...]: installs the Debian packages that the
# build needs and those given that are missing (with --build-deps also those that
# debian/control builds the package with), then builds TARGET (every target unless told) into
# build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

target=()
if [[ ${1-} == --target ]]; then
    target=(--target "$2")
    shift 2
fi
build_deps=()
if [[ ${1-} == --build-deps ]]; then
    build_deps=(--build-deps "$root")
    shift
fi

# librsvg2-bin renders the icons of the sizes the drawing does not come in.
"$root/scripts/packages.sh" "${build_deps[@]}" cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-private-dev libgl-dev libpulse-dev \
    libpipewire-0.3-dev libatspi2.0-dev librsvg2-bin fonts-liberation qt6-wayland qt6-translations-l10n "$@"
"$root/scripts/build.sh" "${target[@]}" "$root/build"
