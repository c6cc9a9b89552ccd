#!/usr/bin/env bash
# Runs the end-to-end suite (tests/e2e): the real desktop program under Xvfb, driven through
# WebKitWebDriver, with a private session bus and an unlocked keyring of its own.
#
#   scripts/test-e2e.sh [PYTEST ARGS...]   e.g. -k drop, or tests/e2e/test_shell.py (the whole
#                                          of tests/e2e unless a test file or folder is named)
#
# TOLVA_BUILD_DIR names the build (default: build). It must allow automation
# (-DTOLVA_AUTOMATION=ON); a build that does not, or has no program yet, is configured and built
# here. Screenshots go to artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${TOLVA_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

for tool in xvfb-run WebKitWebDriver dbus-run-session /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "$0: $tool not found (run scripts/setup.sh)" >&2; exit 1; }
done

if ! grep -q '^TOLVA_AUTOMATION:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then
  cmake -S . -B "$build" -G Ninja -DTOLVA_AUTOMATION=ON -DTOLVA_WERROR=ON >/dev/null
fi
cmake --build "$build" --target tolva-uploader -j "$(nproc)"

targets=("$root/tests/e2e")
for arg in "$@"; do
  case "$arg" in -*) ;; *) [ -e "${arg%%::*}" ] && targets=() ;; esac
done

# axe-core, which the accessibility tests load into the page, from the npm registry at the
# version tests/e2e/package-lock.json names (kept in tests/e2e/node_modules, ignored by git).
if [ ! -f "$root/tests/e2e/node_modules/axe-core/axe.min.js" ]; then
  command -v npm >/dev/null || { echo "$0: npm not found (run scripts/setup.sh)" >&2; exit 1; }
  npm ci --prefix "$root/tests/e2e" --no-audit --no-fund >/dev/null
fi

mkdir -p "$root/artifacts"
export TOLVA_BUILD_DIR="$build"
exec scripts/with-keyring.sh \
  xvfb-run -a -s "-screen 0 1400x1000x24 -nolisten tcp" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "${targets[@]}" "$@"
