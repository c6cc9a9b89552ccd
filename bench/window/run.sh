#!/usr/bin/env bash
# Window benchmark (bench/window/window_bench.py) under Xvfb with a session bus of its own.
#   TOLVA_BUILD_DIR=build-x bench/window/run.sh    (default: build; needs -DTOLVA_AUTOMATION=ON)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TOLVA_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$(pwd)/$build" ;; esac
if ! grep -q '^TOLVA_AUTOMATION:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVA_AUTOMATION=ON >/dev/null
fi
cmake --build "$build" --target tolva-uploader -j "$(nproc)"
export TOLVA_BUILD_DIR="$build"
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24 -nolisten tcp" \
  /usr/bin/python3 bench/window/window_bench.py "$@"
