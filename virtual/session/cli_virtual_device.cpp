#include "cli/virtual_device.h"

#include "virtual/session/virtual_device_session.h"

namespace corvale::cli {

namespace {

class SessionDevice final : public VirtualDevice {
public:
    explicit SessionDevice(const std::string& tracePath) : session_(tracePath) {}
    void SaveTrace() override { session_.SaveTrace(); }

private:
    virt::VirtualDeviceSession session_;
};

}  // namespace

std::unique_ptr<VirtualDevice> StartVirtualDevice(const std::string& tracePath) {
    return std::make_unique<SessionDevice>(tracePath);
}

}  // namespace corvale::cli
