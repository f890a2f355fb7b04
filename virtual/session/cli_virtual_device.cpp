#include "cli/virtual_device.h"

#include "virtual/session/virtual_device_session.h"

namespace corvale::cli {

namespace {

class SessionDevice final : public VirtualDevice {
public:
    SessionDevice() : session_("") {}

private:
    virt::VirtualDeviceSession session_;
};

}  // namespace

std::unique_ptr<VirtualDevice> StartVirtualDevice() {
    return std::make_unique<SessionDevice>();
}

}  // namespace corvale::cli
