#!/usr/bin/env bash
# The main job: sets up the machine, builds corvale-fwupdate and runs a whole firmware update
# of the built-in package against the built-in virtual Corvale (no hardware needed). Extra
# arguments go to the program, e.g. `scripts/run.sh --trace update.jsonl`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

cmake --preset native >/dev/null
cmake --build --preset native --target corvale-fwupdate
build/native/src/cli/corvale-fwupdate --virtual-device "$@" update --yes
