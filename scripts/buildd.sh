#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# buildd.sh RELEASE DIR: builds the source package of what git tracks as Debian's build daemons
# do, in a fresh Debian RELEASE (12 or 13) with nothing but build-essential and what
# `apt-get build-dep` installs from debian/control: first with the nocheck profile and only the
# build dependencies it needs, then with the tests and all of them. Each build is
# `dpkg-buildpackage -us -uc` as an unprivileged user, and the two give the same .deb files. The
# packages of the second, the .dsc and the .deb files, go into DIR. A build dependency missing
# from debian/control fails here, where a machine that ran scripts/setup.sh first would hide it.
# Needs root, as scripts/in-debian.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
(($# == 2)) || { echo "usage: $0 12|13 DIR" >&2; exit 2; }
release=$1
out="$(realpath -m "$2")"

# The root shares this machine's /tmp: the source goes in and the packages come out there.
work="$(mktemp -d /tmp/morvend-buildd.XXXXXX)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
"$root/scripts/package.sh" --source "$work/source"

inside='
set -euo pipefail
work=$1
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -q -y -o DPkg::Lock::Timeout=600 --no-install-recommends)
apt-get -q update
"${apt[@]}" install build-essential
dsc=$(echo "$work"/source/*.dsc)
# build PROFILE: the source unpacked afresh and built as nobody, who owns nothing else.
build() {
    rm -rf /build
    mkdir -p /build
    dpkg-source -x "$dsc" /build/tree >/dev/null
    chown -R nobody:nogroup /build
    local started=$SECONDS
    (cd /build/tree && setpriv --reuid=nobody --regid=nogroup --clear-groups \
        env HOME=/nonexistent DEB_BUILD_PROFILES="$1" DEB_BUILD_OPTIONS="$1 parallel=$(nproc)" \
        dpkg-buildpackage -us -uc)
    echo "buildd: built ${1:-with the tests} in $((SECONDS - started)) s"
}
"${apt[@]}" -P nocheck build-dep "$dsc"
build nocheck
mkdir /nocheck
mv -t /nocheck /build/*.deb
"${apt[@]}" build-dep "$dsc"
build ""
# As Debian asks of a build profile, nocheck changes nothing in the packages.
for deb in /nocheck/*.deb; do
    cmp "$deb" "/build/${deb##*/}" ||
        { echo "buildd: ${deb##*/} differs without the tests" >&2; exit 1; }
done
mkdir "$work/built"
find /build -maxdepth 1 -type f -exec cp -t "$work/built" {} +
'
"$root/scripts/in-debian.sh" "$release" bash -c "$inside" inside "$work"
rm -rf "$out"
mkdir -p "$out"
cp -t "$out" "$work"/built/*
echo "The packages built as a build daemon does in Debian $release, in $out:"
ls "$out"
