#pragma once

#include <optional>

#include "cli/device_list.h"
#include "link/hid/hid_backend.h"
#include "workflow/update_controller.h"

// The device a run works with, as the bus lists it: for the identity a record and a log name.
namespace corvale::cli {

// The Corvale in `mode` that the controller is connected to (the one of its identity, or any
// where the platform tells none); nullopt when the bus does not list it.
std::optional<FoundDevice> ConnectedDevice(HidBackend& backend, UpdateController& controller, int mode);

}  // namespace corvale::cli
