#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every figure of docs/performance.md and docs/reliability.md, in one run of about an hour
# (after a build into build/): run.sh's start on a built tree, the window's start-up and fast
# drawing, the sending run on every sink and speaker, quiet and under load, the soak, and how
# soon Orca answers a Tab while the program sends.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
echo "### run.sh on a built tree"
"$root/bench/start.sh"
echo "### window"
"$root/bench/window.sh"
echo "### the whole sending run on both servers"
"$root/bench/tones.sh"
echo "### soak"
"$root/bench/soak.sh"
echo "### a screen reader while sending"
"$root/bench/orca.sh"
