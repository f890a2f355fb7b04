/*
 * Wraps a virtual device session in the interface the program takes its HID backend from; the
 * backend lasts only as long as the returned object.
 */
#include "cli/virtual_device.h"

#include "virtual/session/virtual_device_session.h"

namespace corvale::cli {

namespace {

class SessionDevice final : public VirtualDevice {
public:
    explicit SessionDevice(int count) : session_(count) {}
    HidBackend& Backend() override { return session_.Backend(); }

private:
    virt::VirtualDeviceSession session_;
};

}  // namespace

std::unique_ptr<VirtualDevice> StartVirtualDevice(int count) {
    return std::make_unique<SessionDevice>(count);
}

}  // namespace corvale::cli
