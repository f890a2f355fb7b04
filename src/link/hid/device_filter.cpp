#include "link/hid/device_filter.h"

#include <algorithm>

#include "link/hid/corvale_identity.h"

namespace corvale {

void DeviceFilter::Follow(const std::string& identity, const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    following_ = true;
    identity_ = identity;
    path_ = path;
}

void DeviceFilter::FollowAll() {
    std::lock_guard<std::mutex> guard(lock_);
    following_ = false;
    identity_.clear();
    path_.clear();
}

bool DeviceFilter::Following() const {
    std::lock_guard<std::mutex> guard(lock_);
    return following_;
}

std::string DeviceFilter::FollowedIdentity() const {
    std::lock_guard<std::mutex> guard(lock_);
    return identity_;
}

std::string DeviceFilter::IdentityOf(const std::string& path) {
    const auto known = identities_.find(path);
    if (known != identities_.end()) return known->second;
    // Another maker's interface is never opened: its IDs say it is no Corvale.
    HidInterfaceInfo ids;
    const bool identified = Inner().Identify(path, ids);
    if (identified && ids.vendorId != kCorvaleVendorId) return identities_[path] = std::string();
    // Where the platform does not tell the identity with the IDs, the opened interface does.
    std::string identity = identified ? DeviceIdentityOf(ids) : std::string();
    if (identity.empty()) {
        const std::unique_ptr<HidDevice> device = Inner().Open(path);
        if (device) identity = DeviceIdentityOf(device->Info());
    }
    // An interface that tells nothing now (still arriving, or held) is asked again next time.
    if (!identity.empty()) identities_[path] = identity;
    return identity;
}

bool DeviceFilter::Shown(const std::string& path) {
    if (!following_) return true;
    if (path == path_) return true;
    return !identity_.empty() && IdentityOf(path) == identity_;
}

bool DeviceFilter::Enumerate(std::vector<std::string>& paths) {
    std::vector<std::string> all;
    const bool complete = Inner().Enumerate(all);
    std::lock_guard<std::mutex> guard(lock_);
    // A path gone from the bus may come back for another device.
    std::erase_if(identities_, [&](const auto& entry) { return std::find(all.begin(), all.end(), entry.first) == all.end(); });
    paths.clear();
    for (const std::string& path : all) {
        if (Shown(path)) paths.push_back(path);
    }
    return complete;
}

std::unique_ptr<HidDevice> DeviceFilter::Open(const std::string& path, HidOpenError* error) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!Shown(path)) {
            if (error) *error = HidOpenError::NotFound;
            return nullptr;
        }
    }
    return Inner().Open(path, error);
}

}  // namespace corvale
