#!/usr/bin/env bash
# Builds everything and runs every test: natively, under the sanitizers, and the Windows
# build under Wine. Does its own set-up on a fresh Debian 12 machine (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

cmake --preset native >/dev/null
cmake --build --preset native
ctest --preset native

if [ "${CORVALE_SKIP_SANITIZERS:-0}" != 1 ]; then
  for preset in asan tsan; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
  done
fi

cmake --preset windows >/dev/null
cmake --build --preset windows
scripts/with-wine.sh build/windows/wineprefix ctest --preset windows
