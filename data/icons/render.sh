#!/usr/bin/env bash
# render.sh [OUT]: renders each icon's SVG to the PNG sizes desktops look for, into OUT (default: the
# committed hicolor/ tree next to this script). The PNGs are committed so that building needs no SVG
# renderer; scripts/package-check.sh renders them afresh and fails when a committed one differs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/hicolor}
for svg in "$here"/*.svg; do
  name=$(basename "$svg" .svg)
  for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "$out/${size}x${size}/apps"
    rsvg-convert --width "$size" --height "$size" "$svg" --output "$out/${size}x${size}/apps/$name.png"
  done
done
# The Windows programs' icons are made from the committed PNGs.
if [[ $out == "$here/hicolor" ]]; then
  /usr/bin/python3 "$here/make_ico.py"
fi
