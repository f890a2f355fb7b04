/*
 * Works out a device's identity from one of its interfaces, opening it only when identification is
 * not enough, and probes the device's lock.
 */
#include "link/hid/device_identity.h"

#include <memory>

namespace corvale {

std::string DeviceIdentityOf(const HidInterfaceInfo& info) {
    if (!info.serialNumber.empty()) return "serial:" + info.serialNumber;
    if (!info.location.empty()) return "port:" + info.location;
    return {};
}

std::string InterfaceIdentity(HidBackend& backend, const std::string& path) {
    HidInterfaceInfo ids;
    // Identify can succeed and still leave serial number and location empty, so that case goes on
    // to Open just as a failure does.
    if (backend.Identify(path, ids)) {
        std::string identity = DeviceIdentityOf(ids);
        if (!identity.empty()) return identity;
    }
    const std::unique_ptr<HidDevice> device = backend.Open(path);
    return device ? DeviceIdentityOf(device->Info()) : std::string();
}

bool DeviceHeldElsewhere(HidBackend& backend, const std::string& identity) {
    DeviceLockOutcome outcome = DeviceLockOutcome::Unavailable;
    // Taken and at once let go: nobody else held it.
    backend.LockDevice(identity, outcome);
    return outcome == DeviceLockOutcome::Busy;
}

}  // namespace corvale
