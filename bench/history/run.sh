#!/usr/bin/env bash
# The upload history's benchmark (not a test): with 100,000 records, the first page and a text
# search of history_list against a plain count of the records in the same run; then 1,000 uploads
# by tolva-cli to the loopback server with history on against off. See history_bench.py.
#
#   bench/history/run.sh [--cli build/bin/tolva-cli] [--records N] [--uploads N] [--rounds R]
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -x build/bin/tolva-cli ] || { cmake --preset test >/dev/null && cmake --build build -j4 --target tolva-cli; }
exec /usr/bin/python3 bench/history/history_bench.py "$@"
