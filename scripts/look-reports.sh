#!/bin/sh
# Writes the reports the tests make (a printed list and system information, every chart image
# format) into a folder as PNG pictures, for a person to look at.
#   scripts/look-reports.sh [FOLDER]   (default: build/look-reports)
set -eu
cd "$(dirname "$0")/.."
out="${1:-build/look-reports}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
cmake --build build --target tst_reportprinter tst_chartimage
export QT_QPA_PLATFORM=offscreen VQ_REPORTS_KEEP="$out"
build/tests/tst_reportprinter printListToPdf >/dev/null
build/tests/tst_chartimage >/dev/null
cd "$out"
pdftoppm -r 50 -png list.pdf list
pdftoppm -r 50 -png info.pdf info
for f in chart.bmp:bmptopnm chart.gif:giftopnm chart.jpg:jpegtopnm; do
  "${f##*:}" "${f%%:*}" | pnmtopng > "$(echo "${f%%:*}" | tr . -).png"
done
for svg in *.svg; do
  rsvg-convert -b white -o "$svg.png" "$svg"
done
echo "pictures in $out"
