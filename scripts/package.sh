#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package for the release this machine runs, build/morvend_VERSION_ARCH.deb,
# with what is missing installed first, and checks it as the package tests do: its fields,
# dependencies and files, every icon among them, and lintian. Its dependencies are this
# release's libraries, so it is a package for this release.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"

# cpack asks file and dpkg-shlibdeps for the libraries; apt and lintian check the package.
"$root/scripts/setup.sh" file dpkg-dev lintian
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/morvend_${version}_$(dpkg --print-architecture).deb"
rm -f "$deb"
(cd "$build" && cpack -G DEB)
for part in package lintian; do
    bash "$root/tests/install/check-install.sh" "$part" "$root" "$build" "$version" "$deb"
done
echo "The package for Debian $(cat /etc/debian_version): $deb"
