#!/usr/bin/env bash
# Builds the Debian packages with debhelper (packaging/debian): tolva-cli (the terminal program)
# and tolva-uploader (the window, which depends on it), each with its -dbgsym package of debug
# symbols. A release build (no automation, no test code, installed under /usr) with the
# distribution's hardening flags. Prints the packages' paths, the window's last.
#
#   scripts/package.sh [BUILD_DIR]      (default: build-package/)
#
# DEB_BUILD_OPTIONS is passed on (default: parallel=<number of cores>). Install with
# `sudo apt install ./build-package/tolva-cli_<version>_<arch>.deb ./build-package/tolva-uploader_<version>_<arch>.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
mkdir -p "${1:-build-package}"
build=$(cd "${1:-build-package}" && pwd)
tree=$build/source

version=$(sed -n 's/^project(tolva_uploader VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
if [ "$version" != "$changelog_version" ]; then
  echo "packaging/debian/changelog is at $changelog_version, the project at $version:" \
    "add a changelog entry for $version" >&2
  exit 1
fi

# The project as a Debian source tree: the working tree's files (tracked ones and new ones that
# are not ignored, with their times, so the kept CMake build in obj/ rebuilds only what changed)
# and packaging/debian as its debian/ folder.
mkdir -p "$tree"
find "$tree" -mindepth 1 -maxdepth 1 ! -name obj -exec rm -rf {} +
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  tar --null -T - -cf - | tar -C "$tree" -xf -
cp -a packaging/debian "$tree/debian"

rm -f "$build"/tolva-uploader*_*.deb "$build"/tolva-cli*_*.deb "$build"/*.ddeb \
  "$build"/tolva-uploader_*.changes "$build"/tolva-uploader_*.buildinfo
export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$(nproc)}
(cd "$tree" && dpkg-buildpackage --build=binary --no-sign --no-pre-clean) >"$build/build.log" 2>&1 || {
  tail -n 40 "$build/build.log" >&2
  echo "the package build failed; the whole log is $build/build.log" >&2
  exit 1
}
ls "$build"/tolva-cli_*.deb "$build"/tolva-uploader_*.deb
