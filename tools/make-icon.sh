#!/usr/bin/env bash
# Draws the PNG icons with ImageMagick, the same shapes as resources/velcadi.svg
# (Qt here has no SVG reader for icons, and ImageMagick here none for SVG):
# resources/velcadi.png, the window's icon, and resources/icons/SIZE/velcadi.png,
# the installed icon theme's sizes. Each size is drawn from the shapes, not scaled
# from another picture, so that small sizes stay sharp.
set -euo pipefail
cd "$(dirname "$0")/.."

# draw <size> <file>: the 64-unit drawing of velcadi.svg at size x size pixels.
draw() {
  local size=$1 out=$2 scale
  scale=$(awk -v s="$size" 'BEGIN { printf "%.6f", s / 64 }')
  mkdir -p "$(dirname "$out")"
  convert -size "${size}x${size}" xc:none -draw "affine $scale,0,0,$scale,0,0
    fill '#008080' roundrectangle 2,2 61,61 10,10
    fill '#d4d0c8' stroke '#404040' stroke-width 2 circle 32,34 32,14
    stroke '#000080' stroke-width 4 stroke-linecap round line 32,34 19,21
    stroke none fill '#ffffff' roundrectangle 10,6 53,9 2,2" \
    -strip "PNG32:$out"
}

draw 64 resources/velcadi.png
for size in 16 24 32 48 64 128 256; do
  draw "$size" "resources/icons/$size/velcadi.png"
done
