#!/usr/bin/env bash
# Builds everything and runs every test: the native suite (with the Linux hidraw test bed and
# the Windows programs under Wine against served devices), the Windows build's own tests under
# Wine, the whole native suite under AddressSanitizer+UBSan and under ThreadSanitizer, and a
# short run of each fuzz target. Does its own set-up on a fresh Debian 12 machine (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# The Windows build comes first: native tests run its programs under Wine.
cmake --preset windows >/dev/null
cmake --build --preset windows
cmake --preset native >/dev/null
cmake --build --preset native

# Many tests run the protocol's real time-outs on a shared, loaded machine; a test that fails
# is run again (up to three times in all) before the run counts as failed.
retry=(--repeat until-pass:3)
ctest --preset native "${retry[@]}"
scripts/with-wine.sh build/windows/wineprefix ctest --preset windows "${retry[@]}"

if [ "${CORVALE_SKIP_SANITIZERS:-0}" != 1 ]; then
  for preset in asan tsan; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    # The Wine runs test the Windows build, which no sanitizer instruments.
    ctest --preset "$preset" -E '^(wine|ui)\.' "${retry[@]}"
  done
fi

if [ -x scripts/fuzz.sh ] && [ "${CORVALE_SKIP_FUZZ:-0}" != 1 ]; then
  scripts/fuzz.sh "${CORVALE_FUZZ_SECONDS:-20}"
fi
