#include "cli/device_selection.h"

#include <algorithm>

#include "link/hid/device_ids.h"

namespace corvale::cli {

DeviceSelection::DeviceSelection(HidBackend& inner, std::string serial, std::string path)
    : inner_(inner), serial_(std::move(serial)), path_(std::move(path)) {}

std::string DeviceSelection::SerialOf(const std::string& path) {
    const auto known = serials_.find(path);
    if (known != serials_.end()) return known->second;
    // Another maker's interface is never opened: its IDs say it is no Corvale.
    HidInterfaceInfo ids;
    if (inner_.Identify(path, ids) && ids.vendorId != kCorvaleVendorId) return serials_[path] = std::string();
    const std::unique_ptr<HidDevice> device = inner_.Open(path);
    // A node that cannot be opened now is asked again at the next look.
    if (!device) return {};
    return serials_[path] = device->Info().serialNumber;
}

bool DeviceSelection::Enumerate(std::vector<std::string>& paths) {
    std::vector<std::string> all;
    if (!inner_.Enumerate(all)) return false;
    std::lock_guard<std::mutex> guard(lock_);
    // A path gone from the bus may come back for another device.
    for (auto it = serials_.begin(); it != serials_.end();) {
        it = std::find(all.begin(), all.end(), it->first) == all.end() ? serials_.erase(it) : std::next(it);
    }
    paths.clear();
    for (const std::string& path : all) {
        if (path == path_ || (!serial_.empty() && SerialOf(path) == serial_)) paths.push_back(path);
    }
    return true;
}

std::unique_ptr<HidDevice> DeviceSelection::Open(const std::string& path, HidOpenError* error) {
    return inner_.Open(path, error);
}

}  // namespace corvale::cli
