#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# build.sh [--target TARGET] DIR [CMAKE_OPTION...]: builds TARGET (every target unless told)
# into DIR with Ninja. DIR is configured, with the options given, only when it has not been
# configured by Ninja for this source tree; once it is, Ninja itself configures again when a
# CMakeLists.txt changes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

target=()
if [[ ${1-} == --target ]]; then
    target=("$2")
    shift 2
fi
(($#)) || { echo "usage: $0 [--target TARGET] DIR [CMAKE_OPTION...]" >&2; exit 2; }
build=$1
shift

cache="$build/CMakeCache.txt"
if ! [[ -f $build/build.ninja ]] || ! grep -sqx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache" ||
    ! grep -sqxF "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$cache"; then
    fresh=()
    [[ -f $cache ]] && fresh=(--fresh) # made by another generator, or for another tree
    cmake "${fresh[@]}" -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
ninja -C "$build" "${target[@]}"
