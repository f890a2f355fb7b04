#pragma once

#include <chrono>
#include <optional>

#include "cli/failure_log.h"
#include "cli/options.h"
#include "link/hid/hid_backend.h"

// How long `status` and `update` look for the device, and what they say when it did not come.
namespace corvale::cli {

// --wait for a run that asks nothing; a run that asks questions waits for ever.
std::optional<std::chrono::milliseconds> WaitLimit(const Options& options, bool interactive);

// No device was found on `backend`: says whether a Corvale is there but held by another
// program, or refused to this user (naming the nodes and, on Linux, the udev rule that lets
// them), or none came (within the wait). Returns the exit code: "cannot be used" for a
// Corvale that is there, else "no Corvale".
int ReportMissingDevice(HidBackend& backend, const Options& options, bool interactive, FailureLog& failures);

}  // namespace corvale::cli
