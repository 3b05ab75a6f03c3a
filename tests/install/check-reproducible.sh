#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# check-reproducible.sh DIR: builds the binary packages of the source package in DIR twice on
# this machine, without the tests (the nocheck profile): once plainly, and once varied as
# reprotest varies a build: another build path, time (faketime, a year and more ahead), time
# zone, locale, umask, user, home, PATH, environment, host and domain name, kernel version,
# address layout, and the order in which the source's folders list their files (disorderfs).
# The .deb files of the two must be the same bit for bit; where they are not, diffoscope shows
# how. (The packages in DIR may come from another machine's packages, which differ from these.)
# Needs root, for the user, the host name and disorderfs; runs on the processors it is given.
set -euo pipefail

dir=$(realpath "$1")
dscs=("$dir"/*.dsc)
[[ ${#dscs[@]} -eq 1 && -f ${dscs[0]} ]] || { echo "FAIL: no single .dsc in $dir" >&2; exit 1; }

tmp="$(mktemp -d "${TMPDIR:-/tmp}/morvend-reproducible.XXXXXX")"
plain="$tmp/plain" lower="$tmp/lower" tree="$tmp/a/longer/path"
cleanup() {
    mountpoint -q "$tree" && fusermount -u "$tree"
    rm -rf "$tmp"
}
trap cleanup EXIT
chmod 755 "$tmp"
mkdir -p "$tree" "$lower" "$plain"
dpkg-source -x "${dscs[0]}" "$plain/build" >/dev/null 2>&1
echo "building in $plain without the tests"
if ! (cd "$plain/build" && DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }nocheck \
    parallel=$(nproc)" dpkg-buildpackage --no-sign -b -Pnocheck) >"$tmp/plain.log" 2>&1; then
    tail -n 60 "$tmp/plain.log"
    echo "FAIL: the plain build failed" >&2
    exit 1
fi
dpkg-source -x "${dscs[0]}" "$lower/build-experiment" >/dev/null 2>&1
chown -R nobody:nogroup "$lower"
disorderfs --multi-user=yes --shuffle-dirents=yes "$lower" "$tree" >/dev/null

# The build as another user, in namespaces of its own for the names; dpkg-buildpackage itself
# is the one under faketime.
build='echo reprotest-capture-hostname >/proc/sys/kernel/hostname &&
    echo reprotest-capture-domainname >/proc/sys/kernel/domainname &&
    cd "$tree/build-experiment" && exec setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env HOME=/nonexistent/second-build sh -c "umask 0002 && exec setarch $(uname -m) -R \
    --uname-2.6 faketime +398days+7hours dpkg-buildpackage --no-sign -b -Pnocheck"'
echo "building again in $tree as nobody, TZ=GMT-14, LC_ALL=et_EE.UTF-8, umask 0002, time +398 days," \
    "without the tests"
status=0
env tree="$tree" TZ=GMT-14 LC_ALL=et_EE.UTF-8 LANG=et_EE.UTF-8 LANGUAGE=et_EE.UTF-8:fr \
    PATH="$PATH:/i_capture_the_path" REPROTEST_CAPTURE_ENVIRONMENT=i_capture_the_environment \
    DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }nocheck parallel=$(nproc)" \
    unshare --uts sh -ec "$build" >"$tmp/build.log" 2>&1 || status=$?
if ((status)); then
    tail -n 60 "$tmp/build.log"
    echo "FAIL: the second build failed (status $status)" >&2
    exit 1
fi

debs=("$plain"/*.deb)
[[ -f ${debs[0]} ]] || { echo "FAIL: the plain build made no .deb" >&2; exit 1; }
failures=0
for deb in "${debs[@]}"; do
    again="$tree/$(basename "$deb")"
    if cmp -s "$deb" "$again"; then
        echo "reproducible: $(sha256sum "$deb" | cut -d' ' -f1) $(basename "$deb")"
    else
        diffoscope --exclude-directory-metadata=yes "$deb" "$again" || true
        echo "FAIL: $(basename "$deb") differs in the second build" >&2
        failures=$((failures + 1))
    fi
done
((failures == 0))
