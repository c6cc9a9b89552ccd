#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each over its committed corpus.
#   scripts/fuzz.sh                 bounded run (as in the test suite): 200000 executions each
#   scripts/fuzz.sh --runs N        N executions each
#   scripts/fuzz.sh --time SECONDS  each target for SECONDS (a longer hunt)
# New inputs go to a scratch folder; copy interesting ones into tests/fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
limit=(-runs=200000)
case "${1:-}" in
  --runs) limit=(-runs="$2") ;;
  --time) limit=(-max_total_time="$2") ;;
  "") ;;
  *) echo "usage: $0 [--runs N | --time SECONDS]" >&2; exit 2 ;;
esac
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVA_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-fuzz -j "$(nproc)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
for corpus in tests/fuzz/corpus/*/; do
  target=$(basename "$corpus")
  exe=build-fuzz/bin/fuzz_$target
  dict=tests/fuzz/$target.dict
  [ -f "$dict" ] || dict=tests/fuzz/json.dict
  mkdir -p "$scratch/$target"
  echo "== fuzz_$target ${limit[*]}"
  if ! "$exe" "${limit[@]}" -dict="$dict" -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$scratch/" "$scratch/$target" "$root/$corpus" 2>"$scratch/$target.log"; then
    status=1
    tail -n 40 "$scratch/$target.log"
    mkdir -p artifacts/fuzz && cp "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-* artifacts/fuzz/ 2>/dev/null || true
  else
    grep -E 'stat::number_of_executed_units|Done' "$scratch/$target.log" | tr '\n' ' '; echo
  fi
done
exit $status
