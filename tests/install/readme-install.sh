#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# readme-install.sh RELEASE: the README's way to install the program, followed as a new user
# follows it, in a fresh Debian RELEASE (12 or 13) that has nothing but what the README asks for:
# git for the clone, then `./scripts/package.sh` and `apt install ./build/package/morvend_*.deb`
# as root; the installed program then starts and shows its window (under Xvfb here, in place of
# a desktop), and the README's command for the package's own test passes. Tells how long each
# step took. Takes some minutes; needs root, as scripts/in-debian.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
(($# == 1)) || { echo "usage: $0 12|13" >&2; exit 2; }

inside='
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
step() {
    local started=$SECONDS
    echo "+ $*"
    "$@"
    echo "readme: $* took $((SECONDS - started)) s"
}
step apt-get -q update
step apt-get -q -y install git
step git clone -q /morvend "$HOME/morvend"
cd "$HOME/morvend"
step ./scripts/package.sh
step apt-get -q -y install ./build/package/morvend_*.deb
# A desktop, for the start: a display, and a window found on it.
apt-get -q -y install --no-install-recommends xvfb xauth xdotool >/dev/null
started() {
    xvfb-run -a -s "-screen 0 1400x900x24" sh -c '\''
        morvend & program=$!
        window=$(timeout 60 xdotool search --sync --onlyvisible --pid $program | head -n 1)
        echo "the window: $(xdotool getwindowname "$window")"
        kill $program'\''
}
step started
step sh -c "./scripts/packages.sh autopkgtest && autopkgtest build/package/morvend_*.changes -- null"
'
"$root/scripts/in-debian.sh" "$1" bash -c "$inside"
