#include <memory>
#include <string>
#include <vector>

#include "link/hid_backend.h"

// The kernel's raw HID interface (hidraw) behind the HidBackend seam.
namespace corvale {
namespace {

class HidrawBackend final : public HidBackend {
public:
    bool Enumerate(std::vector<std::string>& paths) override {
        paths.clear();
        return true;
    }
    std::unique_ptr<HidDevice> Open(const std::string&) override { return nullptr; }
};

}  // namespace

HidBackend& PlatformHidBackend() {
    static HidrawBackend backend;
    return backend;
}

}  // namespace corvale
