#!/usr/bin/env bash
# Builds the Debian package of the desktop program: a release build (no automation, no test code,
# installed under /usr), then CPack. Prints the package's path as the last line.
#
#   scripts/package.sh [BUILD_DIR]      (default: build-package/)
#
# Install it with `sudo apt install ./build-package/tolva-uploader_<version>_<arch>.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package}

scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTOLVA_AUTOMATION=OFF -DTOLVA_SANITIZE=OFF -DTOLVA_FUZZ=OFF -DTOLVA_BUILD_SHELL=ON \
  -DTOLVA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/tolva-uploader_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$(cd "$build" && pwd)"/tolva-uploader_*.deb
