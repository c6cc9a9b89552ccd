#!/usr/bin/env bash
# Sets up, builds and opens the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVA_BUILD_TESTS=OFF >/dev/null
cmake --build build-release -j "$(nproc)"
exec build-release/bin/tolva-uploader
