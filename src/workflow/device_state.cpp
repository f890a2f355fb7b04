/*
 * Defines the shared device state, unknown until a first store.
 */
#include "workflow/device_state.h"

namespace corvale {

std::atomic<DeviceState> currentDeviceState{kDeviceUnknown};

}  // namespace corvale
