#pragma once

#include <vector>

#include "cli/device_list.h"
#include "cli/failure_log.h"
#include "cli/options.h"
#include "link/hid/device_filter.h"
#include "workflow/version_rules.h"

// Which of the connected Corvales a run works with.
namespace corvale::cli {

// `choice` shows only `device` from here on, followed by its identity through its restarts
// (which do not change it).
void FollowDevice(DeviceFilter& choice, const FoundDevice& device);

// With --device, `choice` shows only that device from here on (FollowDevice); without it,
// several connected devices are refused with their list, also in the error object, which
// names --all as well where `allOffered`. `backend` is what the run sees, `choice` among it.
// False (after the error, with the exit code in `code`) when the run cannot go on.
bool ChooseDevice(const Options& options, HidBackend& backend, DeviceFilter& choice, const SlotsPresent& present,
                  bool allOffered, FailureLog& failures, int& code);

}  // namespace corvale::cli
