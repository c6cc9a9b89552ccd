#!/usr/bin/env bash
# Sets up, builds and opens the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build build-release -j "$(nproc)"
exec build-release/bin/tolva-uploader
