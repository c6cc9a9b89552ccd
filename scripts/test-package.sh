#!/usr/bin/env bash
# Builds the Debian packages with scripts/package.sh and checks them (tests/package/test_package.sh):
# lintian, the split, the hardening flags, copyright and changelog, their files, the icons, the
# desktop entry and metadata validators, the release check, install and removal in
# a private dpkg root, and the installed program under Xvfb.
#
#   scripts/test-package.sh [BUILD_DIR]      (default: build-package/)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package}
scripts/package.sh "$build" >/dev/null
tests/package/test_package.sh "$build"
