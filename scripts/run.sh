#!/usr/bin/env bash
# The main job: sets up the machine, builds the native package tool (which generates the
# built-in firmware package) and inspects that package.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

cmake --preset native >/dev/null
cmake --build --preset native --target corvale-pkg corvale_default_package
build/native/tools/corvale-pkg inspect build/native/resources/generated/default_package.bin
