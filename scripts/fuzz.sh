#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14, AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# each over its committed corpus tests/fuzz/corpus/<target>/, with the dictionary
# tests/fuzz/<target>.dict or else tests/fuzz/json.dict.
#   scripts/fuzz.sh                 bounded run, as in the test suite: 400000 executions each
#   scripts/fuzz.sh --runs N        N executions each
#   scripts/fuzz.sh --time SECONDS  each target for SECONDS (a longer hunt, e.g. --time 3600)
# TOLVA_FUZZ_JOBS targets run at once (default 2). New inputs go to a scratch folder and are thrown
# away; a failing input is kept in artifacts/fuzz/. Inputs worth keeping are copied into the
# target's corpus folder as regression-<what>.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
limit=(-runs=400000)
case "${1:-}" in
  --runs) limit=(-runs="$2") ;;
  --time) limit=(-max_total_time="$2") ;;
  "") ;;
  *) echo "usage: $0 [--runs N | --time SECONDS]" >&2; exit 2 ;;
esac
jobs=${TOLVA_FUZZ_JOBS:-2}

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVA_FUZZ=ON -DTOLVA_WERROR=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-fuzz -j "$(nproc)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# One target; its output goes to $scratch/<target>.log, its verdict to $scratch/<target>.status.
run_target() {
  local target=$1
  local dict=tests/fuzz/$target.dict
  [ -f "$dict" ] || dict=tests/fuzz/json.dict
  mkdir -p "$scratch/$target" "$scratch/$target.artifacts"
  if "build-fuzz/bin/fuzz_$target" "${limit[@]}" -dict="$dict" -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$scratch/$target.artifacts/" "$scratch/$target" "$root/tests/fuzz/corpus/$target" \
      >"$scratch/$target.log" 2>&1; then
    echo ok >"$scratch/$target.status"
  else
    echo failed >"$scratch/$target.status"
  fi
}

targets=()
for corpus in tests/fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
running=0
for target in "${targets[@]}"; do
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
for target in "${targets[@]}"; do
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$target.log")
  if [ "$(cat "$scratch/$target.status")" = ok ]; then
    echo "fuzz_$target: ${executed:-?} executions, clean"
  else
    status=1
    echo "fuzz_$target: FAILED"
    tail -n 40 "$scratch/$target.log"
    mkdir -p artifacts/fuzz
    cp "$scratch/$target.artifacts"/* artifacts/fuzz/ 2>/dev/null || true
  fi
done
exit $status
