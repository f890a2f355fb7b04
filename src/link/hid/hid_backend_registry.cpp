#include <atomic>

#include "link/hid/hid_backend.h"

namespace corvale {

namespace {
// Read by every HidPort construction on any thread; written by tests and the demonstration
// mode before they build ports.
std::atomic<HidBackend*> installedBackend{nullptr};
}  // namespace

bool HidBackend::Identify(const std::string& path, HidInterfaceInfo& ids) {
    std::unique_ptr<HidDevice> device = Open(path);
    if (!device) return false;
    ids = device->Info();
    return true;
}

std::unique_ptr<HidChangeWatch> HidBackend::WatchChanges(std::function<void()>) { return nullptr; }

HidBackend& CurrentHidBackend() {
    HidBackend* backend = installedBackend.load();
    return backend ? *backend : PlatformHidBackend();
}

void InstallHidBackend(HidBackend* backend) { installedBackend.store(backend); }

}  // namespace corvale
