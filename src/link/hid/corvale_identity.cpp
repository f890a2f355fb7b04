/*
 * Turns what the platform reports about an interface into prefixed identity strings, and probes a
 * device's lock through the backend it is given.
 */
#include "link/hid/corvale_identity.h"

namespace corvale {

std::string DeviceIdentityOf(const HidInterfaceInfo& info) {
    // The prefixes keep a serial number from equalling a port location of the same text.
    if (!info.serialNumber.empty()) return "serial:" + info.serialNumber;
    if (!info.location.empty()) return "port:" + info.location;
    return {};
}

std::string IdentityOrPath(const std::string& identity, const std::string& path) {
    return identity.empty() ? "path:" + path : identity;
}

bool DeviceHeldElsewhere(HidBackend& backend, const std::string& identity) {
    DeviceLockOutcome outcome = DeviceLockOutcome::Unavailable;
    // Taken and at once let go: nobody else held it.
    backend.LockDevice(identity, outcome);
    return outcome == DeviceLockOutcome::Busy;
}

}  // namespace corvale
