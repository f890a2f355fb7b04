#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "virtual/bus/virtual_device.h"
#include "virtual/bus/virtual_hid_bus.h"
#include "virtual/bus/wire_trace.h"

// State shared by the bus, its devices and their open handles. One mutex guards all of it;
// `changed` announces every change (reports queued and read, cancels, plugging, taken
// writes), `readable`
// only what a blocked read waits for (reports, cancels, plugging): on a busy link the reader
// is not woken by every report written.
// Handles and devices hold it by shared pointer, so a handle outliving its bus fails cleanly.
namespace corvale::virt::detail {

using SteadyTime = std::chrono::steady_clock::time_point;

struct QueuedReport {
    SteadyTime availableAt;  // later than its queueing only on a paced link
    std::vector<std::uint8_t> bytes;
};

struct HandleCore {
    unsigned generation = 0;  // the device's enumeration this handle was opened in
    bool cancelled = false;   // sticky: set by CancelRead
    std::deque<QueuedReport> queue;
};

struct DeviceCore {
    int number = 0;
    VirtualDeviceConfig config;
    DeviceModel* model = nullptr;
    std::uint16_t productId = 0;
    bool attached = false;
    unsigned generation = 0;  // goes up at every departure: older handles are dead
    int writeDelayMs = 0;
    bool writesTaken = true;
    SteadyTime nextInputSlot{};
    SteadyTime nextOutputSlot{};
    int blockedReads = 0;
    int blockedWrites = 0;
    std::size_t outputReports = 0;
    std::vector<HandleCore*> handles;
    // Serialises the model's output callbacks; never held together with the bus mutex.
    std::mutex deliveryMutex;

    bool Alive(const HandleCore& handle) const { return attached && handle.generation == generation; }
};

// The port a device sits on: its configured one, else one of its own by its number.
inline std::string LocationOf(const DeviceCore& device) {
    return device.config.location.empty() ? "virtual-1." + std::to_string(device.number) : device.config.location;
}

struct BusCore {
    explicit BusCore(LinkTiming timing) : timing(timing) {}

    const LinkTiming timing;
    const SteadyTime created = std::chrono::steady_clock::now();
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    mutable std::condition_variable readable;
    std::vector<std::shared_ptr<DeviceCore>> devices;  // in the order of AddDevice
    std::vector<WireTraceEntry> trace;
    std::set<std::string> lockedIdentities;

    // Under `mutex`. When a report handed over now crosses a link whose next free slot is
    // `slot`, and moves the slot on.
    SteadyTime TakeSlot(SteadyTime& slot, SteadyTime now) {
        if (timing.reportInterval.count() == 0) return now;
        SteadyTime at = slot > now ? slot : now;
        slot = at + timing.reportInterval;
        return at;
    }
    void Record(const DeviceCore& device, WireDirection direction, SteadyTime at, std::vector<std::uint8_t> bytes) {
        trace.push_back({std::chrono::duration_cast<std::chrono::microseconds>(at - created), device.number,
                         device.productId, direction, std::move(bytes)});
    }
};

}  // namespace corvale::virt::detail
