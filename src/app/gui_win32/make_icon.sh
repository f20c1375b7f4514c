#!/usr/bin/env bash
# Draws the program's icon, quorvex.ico beside this script: a gilt "O" on a
# night-blue shield (the same drawing the Qt windows make at run time), at
# 16, 32, 48, 64 and 256 pixels. Needs ImageMagick and the DejaVu fonts.
#
#   src/app/gui_win32/make_icon.sh
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sizes=(16 32 48 64 256)
for size in "${sizes[@]}"; do
  last=$((size - 1))
  radius=$((size / 5))
  stroke=$(awk "BEGIN { print $size / 16 + 0.5 }")
  letter=$((size * 3 / 4))
  convert -size "${size}x${size}" xc:none \
    \( -size "${size}x${size}" gradient:'rgb(20,22,66)-rgb(86,46,92)' \) \
    \( -size "${size}x${size}" xc:none -fill white -draw "roundrectangle 0,0 $last,$last $radius,$radius" \) \
    -delete 0 -compose CopyOpacity -composite \
    -fill none -stroke 'rgb(226,188,104)' -strokewidth "$stroke" \
    -draw "roundrectangle 0,0 $last,$last $radius,$radius" \
    -stroke none -fill 'rgb(240,210,140)' -font DejaVu-Serif-Bold -pointsize "$letter" \
    -gravity center -annotate +0+0 O \
    -define png:exclude-chunks=date,time "$work/$size.png"
done
convert $(printf "$work/%s.png " "${sizes[@]}") quorvex.ico
