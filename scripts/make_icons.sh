#!/bin/sh
# Renders the application icons (icons/) and the page's logo (src/assets/tolva_logo.svg) from
# their sources, icons/icon.svg and icons/logo.svg, with rsvg-convert (librsvg2-bin): every size
# is drawn from the vector source, none scaled down from another bitmap; the logo stays vector.
#
#   scripts/make_icons.sh [OUT_DIR]
#
# Writes into the source tree, or with OUT_DIR into OUT_DIR/icons and OUT_DIR/src/assets (the
# package test renders there and compares with the committed files).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root}
mkdir -p "$out/icons" "$out/src/assets"

# The PNG files by pixel size. The window takes its icons by these names (native/shell/config.cpp):
# the 256 px icon is the 128 px one at scale 2.
for entry in 16:16x16.png 24:24x24.png 32:32x32.png 48:48x48.png 64:64x64.png \
  128:128x128.png 256:128x128@2x.png 512:icon.png; do
  size=${entry%%:*}
  rsvg-convert --width "$size" --height "$size" --format png \
    --output "$out/icons/${entry#*:}" "$root/icons/icon.svg"
done
# The Windows icon holds the same renderings, each as its PNG file (an icon entry may be a PNG
# image since Windows Vista), from 16 to 256 pixels.
python3 - "$out/icons" <<'EOF'
import os, struct, sys
folder = sys.argv[1]
names = ["16x16.png", "24x24.png", "32x32.png", "48x48.png", "64x64.png", "128x128.png",
         "128x128@2x.png"]
images = [open(os.path.join(folder, name), "rb").read() for name in names]
offset = 6 + 16 * len(images)
header = struct.pack("<HHH", 0, 1, len(images))
entries = b""
for data in images:
    width, height = struct.unpack(">II", data[16:24])  # the PNG header's IHDR size
    entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open(os.path.join(folder, "icon.ico"), "wb") as f:
    f.write(header + entries + b"".join(images))
EOF
# The page's logo is icons/logo.svg itself, drawn sharp at any scale. A document shown as an
# image loads no other file, so the mark it takes from icon.svg goes in as a data: address.
python3 - "$root/icons" "$out/src/assets/tolva_logo.svg" <<'EOF'
import base64, os, sys
folder, target = sys.argv[1], sys.argv[2]
logo = open(os.path.join(folder, "logo.svg"), encoding="utf-8").read()
icon = open(os.path.join(folder, "icon.svg"), "rb").read()
reference = 'xlink:href="icon.svg"'
if logo.count(reference) != 1:
    sys.exit("icons/logo.svg: expected one reference to icon.svg")
data = "data:image/svg+xml;base64," + base64.b64encode(icon).decode("ascii")
with open(target, "w", encoding="utf-8") as f:
    f.write(logo.replace(reference, f'xlink:href="{data}"'))
EOF
