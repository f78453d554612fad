#!/usr/bin/env bash
# Draws the program's images into resources/img/. The PNGs are committed, so a
# build never needs this script; run it again only after changing a drawing.
# Needs ImageMagick (convert) and the DejaVu fonts.
set -euo pipefail
cd "$(dirname "$0")/img"

# Tray icon, 96 x 96, transparent: the title in white lettering on a light-blue cloud.
convert -size 96x96 xc:none \
  -fill '#7CC3FF' -stroke none \
  -draw 'circle 30,44 30,22' \
  -draw 'circle 58,38 58,12' \
  -draw 'circle 76,56 76,38' \
  -draw 'circle 20,62 20,46' \
  -draw 'roundrectangle 8,46 90,80 16,16' \
  -draw 'rectangle 20,46 78,74' \
  -fill white -font DejaVu-Sans-Bold -pointsize 17 -gravity north \
  -annotate +0+36 'Vantor' \
  -pointsize 12 -annotate +0+56 'Assistant' \
  -depth 8 -define png:color-type=6 tray.png

# The program's icon in the desktop's menus: the tray image, and a 48 x 48 copy
# because icon themes expect every program at that size.
convert tray.png -resize 48x48 -depth 8 -define png:color-type=6 icon-48.png

# Minimise control, 25 x 25: a white minus sign on a transparent ground.
convert -size 25x25 xc:none -fill white -draw 'rectangle 6,12 18,13' \
  -define png:color-type=6 min.png

# Grey bar, 10 x 100.
convert -size 10x100 xc:'rgb(235,235,235)' -define png:color-type=6 bar.png
