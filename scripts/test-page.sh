#!/usr/bin/env bash
# Runs the page's logic tests in Node (node:test, no npm packages): the page's own scripts
# from src/ loaded into a script context without a DOM.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v node >/dev/null || { echo "$0: node not found (Debian package nodejs)" >&2; exit 1; }
exec node --experimental-vm-modules --disable-warning=ExperimentalWarning --test tests/page/*.test.js
