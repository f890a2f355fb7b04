#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "link/hid/hid_backend.h"
#include "virtual/bus/virtual_device.h"
#include "virtual/bus/wire_trace.h"

// An in-process HID bus: a HidBackend whose interfaces are virtual devices. Several handles
// may be open on one device at once; each receives every input report, like hidraw. Used by
// the tests and the demonstration mode, which hand it to what they build.
namespace corvale::virt {

// How long one report occupies the link in each direction. Zero (the default) delivers at
// once; FullSpeed() models a full-speed interrupt endpoint polled every millisecond.
struct LinkTiming {
    std::chrono::microseconds reportInterval{0};
    static LinkTiming ZeroLatency() { return {}; }
    static LinkTiming FullSpeed() { return {std::chrono::microseconds(1000)}; }
};

class VirtualHidBus final : public HidBackend {
public:
    explicit VirtualHidBus(LinkTiming timing = LinkTiming::ZeroLatency());
    ~VirtualHidBus() override;  // every device leaves: handles still open fail from then on
    VirtualHidBus(const VirtualHidBus&) = delete;
    VirtualHidBus& operator=(const VirtualHidBus&) = delete;

    // Adds a device; `model` (may be null: a device that is only listed) receives its output
    // reports and must outlive the bus's use of it. The returned object lives as long as the bus.
    VirtualDevice& AddDevice(const VirtualDeviceConfig& config, DeviceModel* model);

    bool Enumerate(std::vector<std::string>& paths) override;
    bool Identify(const std::string& path, HidInterfaceInfo& ids) override;
    std::unique_ptr<HidDevice> Open(const std::string& path, HidOpenError* error = nullptr) override;
    // The bus's devices live in this process: so does their lock, one per identity on this bus.
    std::unique_ptr<DeviceLock> LockDevice(const std::string& identity, DeviceLockOutcome& outcome) override;

    std::vector<WireTraceEntry> Trace() const;
    void ClearTrace();
    bool SaveTrace(const std::string& path) const;

private:
    std::shared_ptr<detail::BusCore> core_;
    std::vector<std::unique_ptr<VirtualDevice>> devices_;
};

}  // namespace corvale::virt
