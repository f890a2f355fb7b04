#pragma once

#include "cli/verbs/verb.h"

// update --all: one run after another, one for each Corvale connected at the start, each on
// the device chosen as --device chooses it.
namespace corvale::cli {

// Runs `run` once for each connected Corvale (waiting as --wait allows for the first when none
// is there), each with a copy of the package, after a line (or with --json an event) that
// names the device. With --json the result is {"results": [...], "exitCode": ...}: each run's
// own object, or its error object, with the device's identity under "device". The exit code
// is 0 when every run ended with 0, "the update failed" when any update failed, else the
// first other code.
VerbResult ForEveryDevice(RunContext& context, VerbResult (*run)(RunContext& context));

}  // namespace corvale::cli
