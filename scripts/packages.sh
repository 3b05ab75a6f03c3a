#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# packages.sh [--build-deps SOURCE] PACKAGE...: installs those of the Debian packages that are
# not installed yet, and with --build-deps those that SOURCE/debian/control builds with. One look
# into dpkg's database for all of them; apt waits up to ten minutes for the locks that another
# install holds.
set -euo pipefail

source=""
if [[ ${1-} == --build-deps ]]; then
    source=$2
    shift 2
    set -- dpkg-dev "$@" # dpkg-checkbuilddeps
fi
(($#)) || exit 0
declare -A installed=()
while read -r status package; do
    if [[ $status == ii ]]; then installed[$package]=1; fi
done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "$@" 2>/dev/null || true)
missing=()
for package in "$@"; do
    [[ -v installed[$package] ]] || missing+=("$package")
done
# The build dependencies are met as dpkg-buildpackage sees them, which dpkg-dev brings.
unmet() { [[ -n $source ]] && ! dpkg-checkbuilddeps "$source/debian/control" 2>/dev/null; }
((${#missing[@]})) || unmet || exit 0

echo "Installing: ${missing[*]}${source:+ and what $source/debian/control builds with}"
sudo=()
((EUID == 0)) || sudo=(sudo)
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600)
# DPkg::Lock::Timeout does not cover the lock on the package lists that another update holds.
for ((try = 1; ; ++try)); do
    "${apt[@]}" update && break
    ((try < 60)) || exit 1
    sleep 10
done
((${#missing[@]} == 0)) || "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
! unmet || "${apt[@]}" build-dep -y --no-install-recommends "$source"
