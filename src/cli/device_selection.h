#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/hid/hid_backend.h"

// --device: the one Corvale the run works with when several are connected. Installed as the
// HID backend, it shows the watcher and the connection only the chosen device's interfaces,
// so the controller needs to know nothing of the choice. The device is followed by its serial
// number, since its path changes when it restarts in its other mode; a device without one is
// followed by its path only.
namespace corvale::cli {

class DeviceSelection final : public HidBackend {
public:
    // An interface is shown when it is at `path` or (`serial` not empty) has that serial number.
    DeviceSelection(HidBackend& inner, std::string serial, std::string path);

    bool Available() override { return inner_.Available(); }
    bool Enumerate(std::vector<std::string>& paths) override;
    bool Identify(const std::string& path, HidInterfaceInfo& ids) override { return inner_.Identify(path, ids); }
    std::unique_ptr<HidDevice> Open(const std::string& path, HidOpenError* error = nullptr) override;
    std::unique_ptr<HidChangeWatch> WatchChanges(std::function<void()> changed) override {
        return inner_.WatchChanges(std::move(changed));
    }

private:
    // The serial number behind `path`, read once per path while the path stays on the bus.
    std::string SerialOf(const std::string& path);

    HidBackend& inner_;
    const std::string serial_;
    const std::string path_;
    std::mutex lock_;
    std::map<std::string, std::string> serials_;
};

}  // namespace corvale::cli
