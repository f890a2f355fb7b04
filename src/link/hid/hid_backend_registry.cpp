#include <atomic>

#include "link/hid/hid_backend.h"

namespace corvale {

namespace {
// Read by every HidPort construction on any thread; written by tests and the demonstration
// mode before they build ports.
std::atomic<HidBackend*> installedBackend{nullptr};
}  // namespace

HidBackend& CurrentHidBackend() {
    HidBackend* backend = installedBackend.load();
    return backend ? *backend : PlatformHidBackend();
}

void InstallHidBackend(HidBackend* backend) { installedBackend.store(backend); }

}  // namespace corvale
