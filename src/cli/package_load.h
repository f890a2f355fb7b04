#pragma once

#include <cstdint>
#include <vector>

#include "cli/failure_log.h"
#include "cli/options.h"
#include "workflow/version_rules.h"

// The package a run writes: the built-in one, or --package FILE.
namespace corvale::cli {

// Reads the package and checks all of it before anything reaches the device; false after
// the error when it is missing or damaged.
bool LoadPackage(const Options& options, FailureLog& failures, std::vector<std::uint8_t>& bytes);

// The slots the package holds an image for.
SlotsPresent PresentSlots(std::vector<std::uint8_t> package);

}  // namespace corvale::cli
