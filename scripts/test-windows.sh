#!/usr/bin/env bash
# The Windows build, tested under Wine: cross-builds it (scripts/build-windows.sh), then runs the
# native tests (ctest, each executable under wine64) and tolva-cli.exe against the loopback upload
# server (tests/windows, pytest). A private Wine prefix is made once and kept beside the library
# prefix: ${TOLVA_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/tolva-uploader/wine}.
# TOLVA_LINUX_CLI (default build-asan/bin/tolva-cli when it exists) is the Linux tolva-cli whose
# exports the Windows ones are compared with.
#
#   scripts/test-windows.sh [-j N]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6
if [ "${1:-}" = "-j" ] && [ -n "${2:-}" ]; then jobs=$2; fi

scripts/build-windows.sh -j "$jobs"

# Wine names the Unix files of a Windows name in the locale's character set: under a locale that
# is not UTF-8 (none set, as in a bare root) a name outside ASCII cannot be made at all.
case "$(locale charmap 2>/dev/null)" in UTF-8) ;; *) export LC_ALL=C.UTF-8 ;; esac
export WINEPREFIX=${TOLVA_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/tolva-uploader/wine}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko prompt
wine=/usr/lib/wine/wine64
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  echo "== Wine prefix in $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1
fi
# The prefix's server and its background services, started here and not by a test program: those
# started under ctest would hold the test's output pipe open, and ctest would wait for them. They
# stay up between the programs and are stopped on the way out; they serve this prefix only.
/usr/lib/wine/wineserver -w  # one still up from wineboot first goes
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
"$wine" build-windows/bin/tolva-cli.exe --version >/dev/null 2>&1 </dev/null

echo "== Windows native tests under Wine"
ctest --test-dir build-windows --output-on-failure -j "$jobs"

echo "== tolva-cli.exe under Wine"
if [ -z "${TOLVA_LINUX_CLI:-}" ] && [ -x build-asan/bin/tolva-cli ]; then
  export TOLVA_LINUX_CLI=$root/build-asan/bin/tolva-cli
fi
export TOLVA_WINDOWS_BIN=$root/build-windows/bin
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/windows
