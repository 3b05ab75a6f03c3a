#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# take-packages.sh SOURCE_DIR DIR: the Debian packages of the tree in SOURCE_DIR, into DIR, for
# the package tests. Where MORVEND_PACKAGES names a folder, they are those built there as
# scripts/buildd.sh builds them, in a fresh root with the build dependencies alone (so CI builds
# them, once), taken only if their source is this tree as git tracks it. Else scripts/package.sh
# builds them here.
set -euo pipefail
source=$1 dir=$2

if [[ -z ${MORVEND_PACKAGES-} ]]; then
    exec "$source/scripts/package.sh" --no-check "$dir"
fi

built=$(realpath "$MORVEND_PACKAGES")
dscs=("$built"/*.dsc)
[[ ${#dscs[@]} -eq 1 && -f ${dscs[0]} ]] || { echo "FAIL: no single .dsc in $built" >&2; exit 1; }
tmp="$(mktemp -d "${TMPDIR:-/tmp}/morvend-take.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
dpkg-source -x "${dscs[0]}" "$tmp/packaged" >/dev/null
mkdir "$tmp/tracked"
tree=$(git -C "$source" stash create)
git -C "$source" archive "${tree:-HEAD}" | tar -x -C "$tmp/tracked"
# (.pc is where dpkg-source keeps what it knows of the patches: there are none.)
if ! diff -r --exclude=.pc "$tmp/tracked" "$tmp/packaged" >"$tmp/diff"; then
    head -n 40 "$tmp/diff"
    echo "FAIL: the packages in $built are not of this tree" >&2
    exit 1
fi
rm -rf "$dir"
mkdir -p "$dir"
cp -t "$dir" "$built"/*
echo "The packages built in a fresh root, of this very tree, from $built:"
ls "$dir"
