/*
 * Finds the devices on the bus, reads their versions and renders both as text or JSON.
 * FindCorvales fills the entries that the other functions take; its busy flag is a snapshot, so
 * ReadVersions takes the device's lock itself and may still set the flag. Both name the lock
 * through LockIdentity, so that they test the same one. The rendering functions show versions only
 * for devices that are not busy.
 */
#include "cli/device_list.h"

#include <algorithm>
#include <cstdio>

#include "cli/status_report.h"
#include "cli/utf8.h"
#include "cli/wording.h"
#include "connection/device_comm_app.h"
#include "link/hid/device_filter.h"
#include "link/hid/corvale_identity.h"
#include "link/hid/corvale_interfaces.h"
#include "link/hid/hid_backend.h"
#include "package/image_format.h"
#include "texts/text_ids.h"

namespace corvale::cli {

std::vector<FoundDevice> FindCorvales(HidBackend& backend) {
    std::vector<FoundDevice> found;
    if (!backend.Available()) return found;
    // The watcher's search: only the Corvale's usable interfaces are opened.
    HidInterfaceSearch search;
    for (const HidInterfaceMatch& match : FindCorvaleInterfaces(search, backend)) {
        const std::unique_ptr<HidDevice> device = backend.Open(match.path);
        // A device that cannot be opened is left out of the list rather than ending the search.
        if (!device) continue;
        const HidInterfaceInfo& info = device->Info();
        const int mode = ModeOfProduct(info.productId);
        if (info.vendorId != kCorvaleVendorId || mode == 0) continue;
        FoundDevice entry{match.path, info.serialNumber, info.location, DeviceIdentityOf(info), false, info.productId, mode};
        entry.busy = DeviceHeldElsewhere(backend, LockIdentity(entry));
        found.push_back(std::move(entry));
    }
    return found;
}

std::string LockIdentity(const FoundDevice& device) {
    return IdentityOrPath(device.identity, device.path);
}

VersionTexts ReadVersions(HidBackend& backend, FoundDevice& device) {
    VersionTexts versions;
    // Nothing is sent to a device that another program is updating.
    DeviceLockOutcome outcome = DeviceLockOutcome::Unavailable;
    // Held until the function returns, so the lock covers the whole exchange. Only Busy stops the
    // read; with any other outcome it goes on, even without a lock.
    const std::unique_ptr<DeviceLock> lock = backend.LockDevice(LockIdentity(device), outcome);
    if (outcome == DeviceLockOutcome::Busy) {
        device.busy = true;
        return versions;
    }
    // Only this device may answer the connection's search.
    DeviceFilter only(&backend);
    // The empty identity leaves the path as the only thing to follow.
    only.Follow("", device.path);
    {
        // The inner block destroys the connection before the filter it points to and before the
        // lock is released.
        CDeviceCommApp connection(&only);
        if (connection.Open(device.mode)) {
            CommandScope scope(connection);
            versions = ReadDeviceVersions(scope);
        }
        connection.Close();
    }
    return versions;
}

std::string VersionLine(const VersionTexts& versions, const SlotsPresent& present) {
    std::string line;
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (!present[slot]) continue;
        if (!line.empty()) line += ", ";
        // An empty version prints as "-", so a present slot keeps its place in the line.
        const std::string version = ToUtf8(versions[slot]);
        line.append(kImageKinds[slot].mark).append(" ").append(version.empty() ? "-" : version);
    }
    return line;
}

std::string DeviceLine(const FoundDevice& device, const VersionTexts& versions, const SlotsPresent& present) {
    return Text(text::kDeviceListLine, {Text(device.mode == 2 ? text::kListUpdate : text::kListNormal), device.path,
                                        device.serial.empty() ? "-" : device.serial,
                                        device.busy ? Text(text::kListBusy) : VersionLine(versions, present),
                                        device.location.empty() ? "-" : device.location});
}

namespace {

// Scripts get null for something the platform did not tell, instead of an empty string.
nlohmann::json OrNull(const std::string& text) { return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text); }

}  // namespace

nlohmann::json DeviceJson(const FoundDevice& device, const VersionTexts& versions, const SlotsPresent& present) {
    // The longest text, such as "0x01AB", is six characters and a null, which fits in eight bytes.
    char productId[8];
    std::snprintf(productId, sizeof productId, "0x%04X", device.productId);
    return {{"mode", ModeName(device.mode)},
            {"path", device.path},
            {"serial", OrNull(device.serial)},
            {"location", OrNull(device.location)},
            {"busy", device.busy},
            {"productId", productId},
            {"versions", device.busy ? nlohmann::json(nullptr) : VersionsJson(versions, present)}};
}

nlohmann::json IdentityJson(const FoundDevice& device) {
    return {{"serial", OrNull(device.serial)}, {"port", OrNull(device.location)}, {"mode", ModeName(device.mode)}};
}

// The USB port matches too. Empty serials and locations are skipped, so an empty choice cannot
// pick a device through a missing value. The first match wins, and the pointer refers into the
// caller's vector, so it is valid only while that vector stays unchanged.
const FoundDevice* Choose(const std::vector<FoundDevice>& devices, const std::string& choice) {
    for (const FoundDevice& device : devices) {
        if (device.path == choice || (!device.serial.empty() && device.serial == choice) ||
            (!device.location.empty() && device.location == choice)) {
            return &device;
        }
    }
    return nullptr;
}

}  // namespace corvale::cli
