#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "virtual/corvale_identity.h"
#include "virtual/device_host.h"

// One device on the virtual HID bus. Its model sees it as a DeviceHost; tests also plug and
// unplug it, inject raw input reports and make it slow to take writes.
namespace corvale::virt {

struct VirtualDeviceConfig {
    std::uint16_t vendorId = kDeviceVendorId;
    std::uint16_t productId = kDeviceNormalProductId;
    std::uint16_t versionNumber = 0x0100;
    std::string serialNumber;
    // The port the device sits on; it keeps it through its re-enumerations. Empty: a port of
    // its own, numbered by the bus.
    std::string location;
    // Report lengths as the platform counts them: the report-ID byte included.
    int inputReportLength = kDeviceReportDataLength + 1;
    int outputReportLength = kDeviceReportDataLength + 1;
    std::uint8_t inputReportId = 0;   // leads every input report; 0 without numbered reports
    std::uint8_t outputReportId = 0;  // what the host puts in front of every output report
    // The interface's top-level collection, as Windows shows each collection on its own: the
    // Corvale's is vendor-defined; a composite device's others are standard pages.
    std::uint16_t usagePage = 0xFF00;
    // Enumeration order on the bus: lower first; equal orders keep the order of AddDevice.
    int enumerationOrder = 0;
    // Input reports waiting per open handle; the oldest is dropped beyond this, as hidraw does.
    std::size_t inputQueueLimit = 1024;
    // The device is present on the bus from AddDevice on.
    bool plugged = true;
};

namespace detail {
struct BusCore;
struct DeviceCore;
}  // namespace detail

class VirtualDevice final : public DeviceHost {
public:
    VirtualDevice(std::shared_ptr<detail::BusCore> bus, std::shared_ptr<detail::DeviceCore> device);
    ~VirtualDevice() override;

    // DeviceHost: `data` is 64 data bytes (zero-padded or cut to the input report length);
    // reports sent while unplugged are lost. Every open handle receives its own copy.
    void SendInputReport(const std::uint8_t* data) override;
    void Detach() override;
    void Attach(std::uint16_t productId) override;
    // Every open handle of the current enumeration has read all its queued reports.
    bool WaitUntilInputRead(std::chrono::nanoseconds timeout) override;

    // Test controls.
    void Plug();                                  // attaches under the current product ID
    void Unplug();                                // as Detach
    void Reenumerate(std::uint16_t productId);    // leaves and comes back under productId
    // Queues one raw input report, report-ID byte first, padded or cut to the input length.
    void InjectInputReport(const std::uint8_t* report, std::size_t length);
    // Writes are taken only after this delay (device time: scaled by the installed clock).
    void SetWriteDelay(int ms);
    // false: writes are never taken and time out (or wait until unplug without a limit).
    void SetWritesTaken(bool taken);

    int Number() const;
    std::uint16_t ProductId() const;
    bool IsPlugged() const;
    int OpenHandleCount() const;
    std::size_t OutputReportCount() const;  // output reports taken so far
    // Wait until at least `count` reads (or writes) are blocked on this device; false at the
    // deadline. Lets a test act on a pending read without sleeping.
    bool WaitForBlockedReads(int count, std::chrono::milliseconds deadline) const;
    bool WaitForBlockedWrites(int count, std::chrono::milliseconds deadline) const;
    bool WaitForOutputReports(std::size_t count, std::chrono::milliseconds deadline) const;

private:
    void Queue(const std::uint8_t* report, std::size_t length);

    std::shared_ptr<detail::BusCore> bus_;
    std::shared_ptr<detail::DeviceCore> device_;
};

}  // namespace corvale::virt
