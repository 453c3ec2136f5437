#!/usr/bin/env bash
# Renders the scalable icon into the PNG sizes of the hicolor icon theme.
# Run it after changing zarvena.svg and commit the PNGs, so that building
# needs no SVG renderer. Needs rsvg-convert (librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" --format png zarvena.svg >"zarvena-$size.png"
done
