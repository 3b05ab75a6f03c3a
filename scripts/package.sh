#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# package.sh [--no-check | --source] [DIR]: builds the Debian source and binary packages with
# dpkg-buildpackage, as Debian builds them, into DIR (build/package unless told), with what is
# missing installed first. They are built from what git tracks, as committed and with any change
# not yet committed, so that a fresh clone gives the same. Then, unless --no-check, it checks
# them as the package tests do: lintian on the .changes, and the binary package's fields,
# dependencies and files. The binary package is for the release this machine runs. With
# --source, only the source package, which needs no build dependency.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

check=1 source_only=""
case ${1-} in
--no-check) check="" && shift ;;
--source) check="" source_only=1 && shift ;;
esac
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
