#!/bin/sh
# Draws the application icons (icons/) and the page's 140x40 logo
# (src/assets/tolva_logo.png) with ImageMagick: a blue rounded square with a white
# upload arrow, and the same mark beside the "Tolva" wordmark.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

convert -size 512x512 gradient:'#3b82f6-#1d4ed8' \
  \( -size 512x512 xc:black -fill white -draw "roundrectangle 16,16 495,495 112,112" \) \
  -alpha off -compose CopyOpacity -composite -compose Over \
  -fill white -stroke none \
  -draw "polygon 256,92 396,236 304,236 304,336 208,336 208,236 116,236" \
  -draw "roundrectangle 124,372 388,420 24,24" \
  -depth 8 "$tmp/icon512.png"

mkdir -p "$root/icons" "$root/src/assets"
png() { convert "$tmp/icon512.png" -resize "$1x$1" -depth 8 -strip "PNG32:$2"; }
png 512 "$root/icons/icon.png"
png 256 "$root/icons/128x128@2x.png"
png 128 "$root/icons/128x128.png"
png 32 "$root/icons/32x32.png"
convert "$tmp/icon512.png" -depth 8 -define icon:auto-resize=256,128,64,48,32,24,16 "$root/icons/icon.ico"

# Drawn at four times the size and scaled down for smooth edges.
convert "$tmp/icon512.png" -resize 136x136 "$tmp/mark.png"
convert -size 560x160 xc:none "$tmp/mark.png" -geometry +4+12 -composite \
  -font DejaVu-Sans-Bold -pointsize 100 -fill '#1f2937' -annotate +160+116 'Tolva' \
  -resize 140x40 -depth 8 -strip "PNG32:$root/src/assets/tolva_logo.png"
