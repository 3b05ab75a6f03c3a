#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every figure of the README's table, in one run of about twenty-five minutes (after a build into
# build/): run.sh's start on a built tree, the window's start-up and fast drawing, the tones on
# both servers, the whole sending run, and the soak.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
echo "### run.sh on a built tree"
"$root/bench/start.sh"
echo "### window"
"$root/bench/window.sh"
echo "### tones on both servers"
"$root/bench/tones.sh" 80
echo "### sending run of the whole message"
"$root/scripts/with-pulse.sh" "$root/build/bench/bench_tones" 1679
echo "### soak"
"$root/bench/soak.sh"
