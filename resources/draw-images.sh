#!/usr/bin/env bash
# Draws the program's images into resources/img/. The PNGs and the .ico are
# committed, so a build never needs this script; run it again only after
# changing a drawing. Needs ImageMagick (convert) and the DejaVu fonts.
#
# Every drawing is made in the coordinates of its 100 % size and drawn again,
# not resized, at 2 and 3 times that size as NAME@2x.png and NAME@3x.png: on a
# display scaled to 200 % or 300 % the toolkit takes the @Nx file (for 125 %
# and 150 % the @2x one, made smaller), so no image is a small one blown up.
set -euo pipefail
cd "$(dirname "$0")/img"

png() { echo -depth 8 -define png:color-type=6; }

# The light-blue cloud on a transparent square of SIZE pixels, in the
# coordinates of a 96 x 96 square, shifted down by LIFT units; then the
# further arguments (lettering), and the file.
cloud() {  # SIZE LIFT OUT ARGS...
  local size=$1 lift=$2 out=$3
  shift 3
  local f
  f=$(awk "BEGIN { print $size / 96 }")
  local at="scale $f,$f translate 0,$lift"
  convert -size "${size}x${size}" xc:none \
    -fill '#7CC3FF' -stroke none \
    -draw "$at circle 30,44 30,22" \
    -draw "$at circle 58,38 58,12" \
    -draw "$at circle 76,56 76,38" \
    -draw "$at circle 20,62 20,46" \
    -draw "$at roundrectangle 8,46 90,80 16,16" \
    -draw "$at rectangle 20,46 78,74" \
    "$@" $(png) "$out"
}

# Tray icon, 96 x 96: the title in white lettering on the cloud.
tray() {  # FACTOR OUT
  local n=$1
  cloud $((96 * n)) 0 "$2" \
    -fill white -font DejaVu-Sans-Bold -gravity north \
    -pointsize $((17 * n)) -annotate +0+$((36 * n)) 'Vantor' \
    -pointsize $((12 * n)) -annotate +0+$((56 * n)) 'Assistant'
}
tray 1 tray.png
tray 2 tray@2x.png
tray 3 tray@3x.png

# The program's icon, in the hand of the tray icon: the cloud, centred, with a
# white V, drawn at each size a Windows icon file and an icon theme hold.
# vantor-assistant.ico holds them all, for the executable's resources.
icons=()
for size in 16 24 32 48 64 128 256; do
  cloud "$size" 2 "icon-$size.png" \
    -fill white -font DejaVu-Sans-Bold -gravity center \
    -pointsize "$(awk "BEGIN { print 50 * $size / 96 }")" \
    -annotate "+0+$(awk "BEGIN { printf \"%d\", 8 * $size / 96 }")" 'V'
  icons+=("icon-$size.png")
done
convert "${icons[@]}" vantor-assistant.ico

# Minimise control, 25 x 25: a white minus sign on a transparent ground.
minus() {  # FACTOR OUT
  local n=$1
  convert -size $((25 * n))x$((25 * n)) xc:none -fill white \
    -draw "rectangle $((6 * n)),$((12 * n)) $((19 * n - 1)),$((14 * n - 1))" $(png) "$2"
}
minus 1 min.png
minus 2 min@2x.png
minus 3 min@3x.png

# Grey bar, 10 x 100 (the scroll bar's handle).
for n in 1 2 3; do
  name=bar.png
  [[ $n == 1 ]] || name="bar@${n}x.png"
  convert -size $((10 * n))x$((100 * n)) xc:'rgb(235,235,235)' $(png) "$name"
done
