#!/usr/bin/env bash
# Runs the page's checks in Node: ESLint over the page's modules and the page tests
# (tests/page/eslint.config.mjs), then the page's logic tests (node:test), which load the page's
# own modules from src/ into a context without a DOM (tests/page/load_page.js), and the host
# script that defines the page's tolvaHost.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v node >/dev/null || { echo "$0: node not found (Debian package nodejs)" >&2; exit 1; }
# ESLint from the npm registry at the version tests/page/package-lock.json names (kept in
# tests/page/node_modules, ignored by git).
if [ ! -x tests/page/node_modules/.bin/eslint ]; then
  command -v npm >/dev/null || { echo "$0: npm not found (run scripts/setup.sh)" >&2; exit 1; }
  npm ci --prefix tests/page --no-audit --no-fund >/dev/null
fi
tests/page/node_modules/.bin/eslint --config tests/page/eslint.config.mjs src/page tests/page
# The loader links the page's modules with vm.SourceTextModule, which needs the flag.
exec node --experimental-vm-modules --test tests/page/*.test.js
