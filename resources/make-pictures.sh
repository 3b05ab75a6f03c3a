#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Remakes the program's two pictures from their sources in this folder:
#
#   telescope.pov -> telescope.png   photograph of the radio telescope
#                                    (945 x 749, 24-bit RGB)
#   icon.svg      -> icon-32.png     application icon (32 x 32, 16 colours)
#
# Needs povray (3.7), ImageMagick (convert) and rsvg-convert.  The PNG files
# are kept in the repository, so this only has to run when a source changes.
# The photograph takes a minute or two to render.
#
# Usage: make-pictures.sh [telescope|icon|all]   (default: all)

set -euo pipefail

cd "$(dirname "$(readlink -f "$0")")"

what="${1:-all}"

for tool in povray convert rsvg-convert; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "make-pictures.sh: '$tool' is not installed" >&2
        exit 1
    fi
done

width=945
height=749

raw="telescope-render.$$.png"
mask="telescope-lens.$$.png"
iconraw="icon-render.$$.png"
palette="icon-palette.$$.png"
cleanup() { rm -f "$raw" "$mask" "$iconraw" "$palette"; }
trap cleanup EXIT

make_telescope() {
    echo "Rendering telescope.pov at ${width}x${height} ..."
    # POV-Ray may only write into the working directory, so the raw render
    # goes here and is removed afterwards.
    povray +I"telescope.pov" +O"$raw" +FN8 -UA +W"$width" +H"$height" \
        +A0.3 +AM2 +R3 +J0.8 -D -P -V +GF +GW -GR -GS

    # Lens: the corners fall off a little in brightness.
    convert -size 96x76 xc:white \
        -fx "1 - 0.18 * pow(hypot(i - w / 2, j - h / 2) / hypot(w / 2, h / 2), 2.5)" \
        -resize "${width}x${height}!" "$mask"

    # Vignetting, a gentle tone curve, a touch of lens softness and film
    # grain, then 24-bit RGB without alpha.
    convert "$raw" "$mask" -compose multiply -composite \
        -sigmoidal-contrast 2,45% \
        -blur 0x0.35 \
        -seed 1679 -attenuate 0.2 +noise Gaussian \
        -alpha off -strip \
        PNG24:telescope.png
    echo "Wrote telescope.png"
}

make_icon() {
    echo "Rendering icon.svg ..."
    rsvg-convert -w 32 -h 32 -f png -o "$iconraw" icon.svg
    # Sixteen colours: the flat colours of icon.svg, the blends its
    # anti-aliased edges need, and transparent for the rounded corners.  A
    # fixed palette keeps the black and white message bits exact, which a
    # plain "-colors 16" would merge with the blue of the sky.
    convert -size 1x1 \
        xc:none xc:'#1f4f96' xc:'#43a13c' xc:'#2d7a2b' xc:'#ffd23f' \
        xc:'#ffffff' xc:'#000000' xc:'#c9d2dc' xc:'#8e9aa8' xc:'#8fa7cb' \
        xc:'#8f916a' xc:'#7491b9' xc:'#86ba8c' xc:'#808080' xc:'#318376' \
        xc:'#e4e9ee' +append "$palette"
    convert "$iconraw" -channel A -threshold 50% +channel \
        +dither -remap "$palette" -colors 16 -strip PNG8:icon-32.png
    echo "Wrote icon-32.png"
}

case "$what" in
    telescope) make_telescope ;;
    icon) make_icon ;;
    all) make_icon; make_telescope ;;
    *) echo "usage: $0 [telescope|icon|all]" >&2; exit 2 ;;
esac
