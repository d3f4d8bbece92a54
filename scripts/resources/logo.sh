#!/usr/bin/env bash
# Draws the network's logo for the connect and login overlays, src/pilot_ui/qml/images/xelt_logo.png:
# 250 x 235 pixels, 8-bit RGBA, not interlaced. A ring with a climbing aircraft and the network's
# name, on a transparent background. The output is committed; run this only to remake it.
#   scripts/resources/logo.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out="$root/src/pilot_ui/qml/images/xelt_logo.png"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
mkdir -p "$(dirname "$out")"
convert -size 250x235 xc:none \
  -fill none -stroke '#627BA0' -strokewidth 10 -draw 'circle 125,100 125,18' \
  -stroke none -fill '#FFFFFF' \
  -draw 'polygon 70,140 168,62 186,50 196,52 190,66 176,80 100,146' \
  -draw 'polygon 118,100 82,82 74,88 106,112' \
  -draw 'polygon 150,112 158,150 150,156 134,124' \
  -draw 'polygon 84,132 70,126 64,132 80,142' \
  -font "$font" -pointsize 40 -fill '#FFFFFF' -stroke '#627BA0' -strokewidth 1 \
  -gravity south -annotate +0+4 'XELT' \
  -define png:color-type=6 -define png:bit-depth=8 -interlace none -strip \
  "PNG32:$out"
identify "$out"
