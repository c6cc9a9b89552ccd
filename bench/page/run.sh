#!/usr/bin/env bash
# Page benchmarks under Xvfb with a session bus of their own:
#   bench/page/run.sh [ARGS]         the table and 1,000 uploads (bench/page/page_bench.py)
#   bench/page/run.sh scale [ARGS]   big batches, a drop of 100,000 files, 100,000 rows
#                                    (bench/page/scale_bench.py)
#   bench/page/run.sh history [ARGS] the history view with 100,000 records
#                                    (bench/page/history_view_bench.py)
# TOLVA_BUILD_DIR=build-x names the build (default: build; needs -DTOLVA_AUTOMATION=ON).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TOLVA_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$(pwd)/$build" ;; esac
if ! grep -q '^TOLVA_AUTOMATION:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVA_AUTOMATION=ON >/dev/null
fi
cmake --build "$build" --target tolva-uploader tolva-cli -j "$(nproc)"
export TOLVA_BUILD_DIR="$build"
script=page_bench.py
if [ "${1:-}" = scale ]; then script=scale_bench.py; shift; fi
if [ "${1:-}" = history ]; then script=history_view_bench.py; shift; fi
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24 -nolisten tcp" \
  /usr/bin/python3 "bench/page/$script" "$@"
