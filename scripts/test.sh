#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite:
#   1. the native tests under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/),
#   2. the page's logic tests in Node,
#   3. the real program under Xvfb, driven through WebKitWebDriver (build/, automation allowed),
#   4. the release package: built, validated, unpacked and started (build-package/),
#   5. the fuzz targets over their corpora, a bounded number of runs each (build-fuzz/),
#   6. the Windows build under Wine: the native tests and tolva-cli.exe (build-windows/; the
#      cross-built libraries are kept between runs, see scripts/build-windows.sh).
# Leaves the programs at build/bin/tolva-uploader and build/bin/tolva-cli.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

scripts/setup.sh

echo "== native tests (sanitizers)"
cmake --preset asan >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
scripts/with-keyring.sh ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== Windows build under Wine"
scripts/test-windows.sh

echo "== page logic tests"
scripts/test-page.sh

echo "== desktop program end to end"
cmake --preset test >/dev/null
cmake --build build -j "$jobs"
TOLVA_BUILD_DIR="$root/build" scripts/test-e2e.sh

echo "== release package"
scripts/test-package.sh

echo "== fuzzing (bounded)"
scripts/fuzz.sh

echo "suites: 6 passed, 0 failed"
