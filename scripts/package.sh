#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# package.sh [--arch arm64] [--no-check | --source] [DIR]: builds the Debian source and binary
# packages with dpkg-buildpackage, as Debian builds them, into DIR (build/package unless told),
# with what is missing installed first. They are built from what git tracks, as committed and
# with any change not yet committed, so that a fresh clone gives the same. Then, unless
# --no-check, it checks them as the package tests do: lintian on the .changes, and the binary
# package's fields, dependencies and files. The binary package is for the release this machine
# runs. With --source, only the source package, which needs no build dependency.
#
# With --arch arm64 (DIR build/package-arm64 unless told) the same runs natively in a fresh arm64
# Debian 12, the release of Raspberry Pi OS, under emulation (scripts/in-debian.sh --arch arm64),
# as Debian's own arm64 machines build it, its headless tests and checks included; from HEAD, as
# committed, since the root holds a clone of that.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

arch=""
if [[ ${1-} == --arch ]]; then
    arch=$2
    shift 2
fi
check=1 source_only="" options=()
case ${1-} in
--no-check) check="" options=("$1") && shift ;;
--source) check="" source_only=1 options=("$1") && shift ;;
esac
if [[ -n $arch ]]; then
    out="$(realpath -m "${1:-$root/build/package-$arch}")"
    # The root has this machine's /tmp.
    place="$(mktemp -d /tmp/morvend-package-arm64.XXXXXX)"
    trap 'rm -rf "$place"' EXIT
    "$root/scripts/in-debian.sh" --arch "$arch" 12 ./scripts/package.sh "${options[@]}" \
        "$place/package"
    rm -rf "$out"
    mkdir -p "$(dirname "$out")"
    cp -r "$place/package" "$out"
    echo "The packages for Debian 12 $arch, in $out:"
    ls "$out"
    exit 0
fi
out="$(realpath -m "${1:-$root/build/package}")"

if [[ -n $source_only ]]; then
    "$root/scripts/packages.sh" git xz-utils dpkg-dev
else
    "$root/scripts/packages.sh" --build-deps "$root" git xz-utils ${check:+lintian}
fi
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
upstream=${version%-*}

work="$(mktemp -d "${TMPDIR:-/tmp}/morvend-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# A commit of the tracked files as they are; none when nothing has changed since HEAD.
tree=$(git -C "$root" stash create)
tree=${tree:-HEAD}
# The upstream tarball holds all but the packaging, which goes into the .debian.tar.
git -C "$root" archive --prefix="morvend-$upstream/" "$tree" -- . ':(exclude)debian' |
    xz -T1 >"$work/morvend_$upstream.orig.tar.xz"
git -C "$root" archive --prefix="morvend-$upstream/" "$tree" | tar -x -C "$work"
if [[ -n $source_only ]]; then
    (cd "$work" && dpkg-source -b "morvend-$upstream")
else
    (cd "$work/morvend-$upstream" && dpkg-buildpackage -us -uc -J"$(nproc)")
fi

rm -rf "$out"
mkdir -p "$out"
find "$work" -maxdepth 1 -type f -exec cp -t "$out" {} +
if [[ -n $check ]]; then
    for part in lintian package; do
        bash "$root/tests/install/check-install.sh" "$part" "$root" "$out"
    done
fi
if [[ -n $source_only ]]; then
    echo "The source package, in $out:"
else
    echo "The packages for Debian $(cat /etc/debian_version), in $out:"
fi
ls "$out"
