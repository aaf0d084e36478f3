#!/usr/bin/env bash
# Draws resources/velcadi.png, the window's icon, with ImageMagick: the same
# shapes as resources/velcadi.svg (Qt here has no SVG reader for icons).
set -euo pipefail
cd "$(dirname "$0")/.."
convert -size 64x64 xc:none \
  -fill '#008080' -draw 'roundrectangle 2,2 61,61 10,10' \
  -fill '#d4d0c8' -stroke '#404040' -strokewidth 2 -draw 'circle 32,34 32,14' \
  -stroke '#000080' -strokewidth 4 -draw 'line 32,34 19,21' \
  -stroke none -fill '#ffffff' -draw 'roundrectangle 10,6 53,9 2,2' \
  -strip PNG32:resources/velcadi.png
