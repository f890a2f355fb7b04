#include "cli/virtual_device.h"

#include "virtual/session/virtual_device_session.h"

namespace corvale::cli {

namespace {

class SessionDevice final : public VirtualDevice {
public:
    SessionDevice(const std::string& tracePath, int count) : session_(tracePath, count) {}
    void SaveTrace() override { session_.SaveTrace(); }

private:
    virt::VirtualDeviceSession session_;
};

}  // namespace

std::unique_ptr<VirtualDevice> StartVirtualDevice(const std::string& tracePath, int count) {
    return std::make_unique<SessionDevice>(tracePath, count);
}

}  // namespace corvale::cli
