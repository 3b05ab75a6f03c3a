#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# packages.sh PACKAGE...: installs those of the Debian packages that are not installed yet.
# One look into dpkg's database for all of them; apt waits up to ten minutes for the locks that
# another install holds.
set -euo pipefail

(($#)) || exit 0
declare -A installed=()
while read -r status package; do
    if [[ $status == ii ]]; then installed[$package]=1; fi
done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "$@" 2>/dev/null || true)
missing=()
for package in "$@"; do
    [[ -v installed[$package] ]] || missing+=("$package")
done
((${#missing[@]})) || exit 0

echo "Installing: ${missing[*]}"
sudo=()
((EUID == 0)) || sudo=(sudo)
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600)
# DPkg::Lock::Timeout does not cover the lock on the package lists that another update holds.
for ((try = 1; ; ++try)); do
    "${apt[@]}" update && break
    ((try < 60)) || exit 1
    sleep 10
done
"${apt[@]}" install -y --no-install-recommends "${missing[@]}"
