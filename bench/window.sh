#!/usr/bin/env bash
# The real window under Xvfb: start-up to the first frame and the fast drawing's time.
#   bench/window.sh [drawings]   (after a build into build/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
drawings="${1:-5}"
for scale in 1 1.25; do
    echo "== QT_SCALE_FACTOR=$scale"
    QT_SCALE_FACTOR=$scale xvfb-run -a -s "-screen 0 1920x1080x24" \
        bash -c '"$0" "$(date +%s%N)" "$1"' "$root/build/bench/fast_drawing" "$drawings"
done
