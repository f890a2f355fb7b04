/*
 * Scans the bus afresh and returns the first device in the wanted mode whose identity matches, or
 * any identity if none is known.
 */
#include "cli/connected_device.h"

#include <string>

namespace corvale::cli {

std::optional<FoundDevice> ConnectedDevice(HidBackend& backend, UpdateController& controller, int mode) {
    const std::string identity = controller.ConnectedIdentity();
    for (FoundDevice& device : FindCorvales(backend)) {
        if (device.mode == mode && (identity.empty() || device.identity == identity)) return device;
    }
    return std::nullopt;
}

}  // namespace corvale::cli
