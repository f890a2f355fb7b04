#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang-14) and runs each for a bounded time.
#
#     scripts/fuzz.sh [seconds per target, default 20] [target ...]
#
# Each target starts from the seed corpus the build makes and keeps what it finds in
# build/fuzz/corpus/<target> between runs. A crash stops the script with the failing input
# saved as build/fuzz/artifacts/<target>/crash-*; replay it with
#     build/fuzz/fuzz/corvale_fuzz_<target> <file>
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-20}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(package receive replies package_file assembly report_descriptor)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2

build=build/fuzz
summary=()
for target in "${targets[@]}"; do
  binary="$build/fuzz/corvale_fuzz_$target"
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  log="$build/fuzz-$target.log"
  echo "== $target: ${seconds}s"
  status=0
  "$binary" "$corpus" "$build/fuzz/seeds/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -rss_limit_mb=2048 -timeout=30 -artifact_prefix="$artifacts/" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -ne 0 ]; then
    tail -40 "$log"
    echo "== $target FAILED (exit $status) after ${runs:-?} executions; input in $artifacts" >&2
    exit 1
  fi
  summary+=("$target: ${runs:-0} executions in ${seconds}s, no crash")
done
printf '%s\n' "${summary[@]}"
