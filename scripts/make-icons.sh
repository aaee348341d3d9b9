#!/bin/sh
# Renders the PNG icons from their SVG sources in data/icons/ (needs rsvg-convert, Debian's
# librsvg2-bin). The PNGs are committed, so a build needs no SVG renderer: run this after
# changing an SVG and commit what it writes.
#   hicolor/NxN/apps/com.tavistel.Veloqua.png   the program's icon for the desktop's icon theme
#   tray/tray-STATE-N.png, tray-STATE-N@2x.png    the tray icon's states for 16 and 22 pixels
set -eu
cd "$(dirname "$0")/../data/icons"
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "hicolor/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" com.tavistel.Veloqua.svg -o "hicolor/${size}x${size}/apps/com.tavistel.Veloqua.png"
done
mkdir -p tray
for state in red green; do
  for size in 16 22; do
    rsvg-convert -w "$size" -h "$size" "tray-$state-$size.svg" -o "tray/tray-$state-$size.png"
    rsvg-convert -w $((size * 2)) -h $((size * 2)) "tray-$state-$size.svg" -o "tray/tray-$state-$size@2x.png"
  done
done
# Small files and the same bytes on every run: no timestamps or text chunks in the PNGs.
if command -v optipng >/dev/null 2>&1; then
  find hicolor tray -name '*.png' -exec optipng -quiet -strip all {} +
fi
