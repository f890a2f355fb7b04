#pragma once

#include <optional>

#include "cli/failure_log.h"
#include "cli/options.h"
#include "package/checked_package.h"
#include "workflow/version_rules.h"

// The package a run writes: the built-in one, or --package FILE.
namespace corvale::cli {

// Reads the package and checks all of it, once, before anything reaches the device; none
// after the error when it is missing or damaged.
std::optional<CheckedPackage> LoadPackage(const Options& options, FailureLog& failures);

// The slots the package holds an image for.
SlotsPresent PresentSlots(const CheckedPackage& package);

}  // namespace corvale::cli
