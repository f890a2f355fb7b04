#pragma once

#include <vector>

#include "cli/failure_log.h"
#include "cli/options.h"
#include "link/hid/device_filter.h"
#include "workflow/version_rules.h"

// Which of the connected Corvales a run works with.
namespace corvale::cli {

// With --device, `choice` shows only that device from here on, followed through its restarts;
// without it, several connected devices are refused with their list. `backend` is what the
// run sees, `choice` among it. False (after the error, with the exit code in `code`) when the
// run cannot go on.
bool ChooseDevice(const Options& options, HidBackend& backend, DeviceFilter& choice, const SlotsPresent& present,
                  FailureLog& failures, int& code);

}  // namespace corvale::cli
