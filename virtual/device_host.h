#pragma once

#include <chrono>
#include <cstdint>

// The meeting point of a virtual device model and whatever serves it to the host: the
// in-process virtual HID bus, or the hidraw node served through FUSE. A model sees only
// 64-byte reports (the report-ID byte is the server's business) and can leave the bus and
// come back under another product ID.
namespace corvale::virt {

class DeviceHost {
public:
    virtual ~DeviceHost() = default;
    // Queues one input report (64 data bytes) for the host's reads.
    virtual void SendInputReport(const std::uint8_t* data) = 0;
    // Waits until the host has read every input report queued so far, or the device is off
    // the bus; false when `timeout` passes first. A host that takes each report as it is
    // sent has nothing waiting.
    virtual bool WaitUntilInputRead(std::chrono::nanoseconds timeout) {
        static_cast<void>(timeout);
        return true;
    }
    // Leaves the bus: pending reads fail, the device can no longer be opened or enumerated.
    virtual void Detach() = 0;
    // Comes back on the bus under `productId` (a new enumeration; earlier handles stay dead).
    virtual void Attach(std::uint16_t productId) = 0;
};

class DeviceModel {
public:
    virtual ~DeviceModel() = default;
    // The host wrote one output report: its 64 data bytes, report-ID byte removed. Called on
    // the writer's thread with no server lock held; must not block for long.
    virtual void OnOutputReport(const std::uint8_t* data) = 0;
};

}  // namespace corvale::virt
