#pragma once

#include <memory>

#include "link/hid/hid_backend.h"
#include "virtual/bus/bus_core.h"

// One open handle on a virtual device: its own input queue, its own sticky cancel.
namespace corvale::virt::detail {

class VirtualHandle final : public HidDevice {
public:
    // Registers with `device`; the caller holds the bus mutex.
    VirtualHandle(std::shared_ptr<BusCore> bus, std::shared_ptr<DeviceCore> device);
    ~VirtualHandle() override;

    const HidInterfaceInfo& Info() const override { return info_; }
    HidReadResult Read(std::uint8_t* report) override;
    void CancelRead() override;
    bool Write(const std::uint8_t* report, int timeoutMs) override;
    HidSystemError LastFailure() const override;

private:
    std::shared_ptr<BusCore> bus_;
    std::shared_ptr<DeviceCore> device_;
    HandleCore state_;
    HidInterfaceInfo info_;
    HidSystemError failure_;  // under the bus mutex
};

// What the platform would say of a device that is gone, and of a write not taken in time.
HidSystemError DeviceGoneError();
HidSystemError WriteTimedOutError();

}  // namespace corvale::virt::detail
