#!/usr/bin/env bash
# Benchmark of export_xlsx against Python's XlsxWriter: 100,000 items in the vertical layout and in
# the horizontal layout with 20 per row. Builds an optimised tolva-cli first (build-bench/, or
# TOLVA_BUILD_DIR), then prints wall-time ratios and peak memory. Not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TOLVA_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVA_BUILD_TESTS=OFF \
  -DTOLVA_BUILD_SHELL=OFF >/dev/null
cmake --build "$build" --target tolva-cli >/dev/null
exec /usr/bin/python3 bench/xlsx/bench.py "$build/bin/tolva-cli" "$@"
