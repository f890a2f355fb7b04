#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "link/hid/hid_backend.h"
#include "link/hid/default_hid_backend.h"

// A HidBackend that shows the watcher and the connection above it only the interfaces of one
// device, once told which: a device is followed by its identity (corvale_identity.h), so it is
// found again after a restart under another product ID and path, and another Corvale that is
// attached, plugged in or left in update mode is never listed, waited for or opened. Until
// told, it shows everything.
namespace corvale {

class DeviceFilter final : public HidBackend {
public:
    // Over `inner`; null: the process-wide backend as it is at each call.
    explicit DeviceFilter(HidBackend* inner) : inner_(inner) {}

    // From now on only the device of `identity` is shown, and also the interface at `path`
    // (for a device whose platform tells no identity, which is then followed by its path only).
    void Follow(const std::string& identity, const std::string& path);
    // Shows every interface again.
    void FollowAll();
    bool Following() const;
    std::string FollowedIdentity() const;

    bool Available() override { return Inner().Available(); }
    bool Enumerate(std::vector<std::string>& paths) override;
    bool Identify(const std::string& path, HidInterfaceInfo& ids) override { return Inner().Identify(path, ids); }
    std::unique_ptr<HidDevice> Open(const std::string& path, HidOpenError* error = nullptr) override;
    std::unique_ptr<HidChangeWatch> WatchChanges(std::function<void()> changed) override {
        return Inner().WatchChanges(std::move(changed));
    }
    std::unique_ptr<DeviceLock> LockDevice(const std::string& identity, DeviceLockOutcome& outcome) override {
        return Inner().LockDevice(identity, outcome);
    }

private:
    bool Shown(const std::string& path);
    // The identity behind `path`, read once per path while the path stays listed.
    std::string IdentityOf(const std::string& path);

    HidBackend& Inner() const { return GivenOrCurrentHidBackend(inner_); }

    HidBackend* const inner_;
    mutable std::mutex lock_;
    bool following_ = false;
    std::string identity_;
    std::string path_;
    std::map<std::string, std::string> identities_;
};

}  // namespace corvale
