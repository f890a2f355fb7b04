/*
 * Drives one virtual device for its model and for tests. An input report goes through Queue, which
 * copies it to the live handles, records it in the trace and wakes readers; plugging works through
 * the attached flag and the generation counter, which together decide whether a handle is alive.
 * This state lives in the shared core under the bus mutex: a change is made under the lock and
 * then announced, and the wait methods sleep on `changed`.
 */
#include "virtual/bus/virtual_device.h"

#include <algorithm>

#include "virtual/bus/bus_core.h"

namespace corvale::virt {

VirtualDevice::VirtualDevice(std::shared_ptr<detail::BusCore> bus, std::shared_ptr<detail::DeviceCore> device)
    : bus_(std::move(bus)), device_(std::move(device)) {}

VirtualDevice::~VirtualDevice() = default;

void VirtualDevice::SendInputReport(const std::uint8_t* data) {
    std::uint8_t report[kDeviceReportDataLength + 1];
    report[0] = device_->config.inputReportId;
    std::copy(data, data + kDeviceReportDataLength, report + 1);
    Queue(report, sizeof report);
}

void VirtualDevice::InjectInputReport(const std::uint8_t* report, std::size_t length) { Queue(report, length); }

void VirtualDevice::Queue(const std::uint8_t* report, std::size_t length) {
    std::lock_guard lock(bus_->mutex);
    detail::DeviceCore& device = *device_;
    if (!device.attached) return;
    // Zero-filled to the configured length first, so a short report is padded and a long one cut;
    // a negative length counts as 0.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(device.config.inputReportLength, 0)), 0);
    std::copy(report, report + std::min(length, bytes.size()), bytes.begin());
    // One slot per report, shared by all handles. With an interval of 1000 us, two reports sent at
    // time 0 on an idle link become available at 0 and 1000 us.
    const detail::SteadyTime at = bus_->TakeSlot(device.nextInputSlot, std::chrono::steady_clock::now());
    for (detail::HandleCore* handle : device.handles) {
        if (!device.Alive(*handle)) continue;
        // Dropping before pushing keeps the queue within its limit: at limit 2, [a, b] becomes [b,
        // c]. A limit of 0 acts as 1.
        if (handle->queue.size() >= std::max<std::size_t>(device.config.inputQueueLimit, 1)) handle->queue.pop_front();
        handle->queue.push_back({at, bytes});
    }
    bus_->Record(device, WireDirection::In, at, std::move(bytes));
    bus_->changed.notify_all();
    bus_->readable.notify_all();
}

void VirtualDevice::Detach() {
    std::lock_guard lock(bus_->mutex);
    if (!device_->attached) return;
    device_->attached = false;
    // Only a real departure counts here; detaching an absent device returns above and leaves the
    // generation alone.
    ++device_->generation;
    bus_->changed.notify_all();
    bus_->readable.notify_all();
}

void VirtualDevice::Attach(std::uint16_t productId) {
    std::lock_guard lock(bus_->mutex);
    // Always a new enumeration: handles from before stay dead even if the device never left.
    ++device_->generation;
    device_->attached = true;
    device_->productId = productId;
    bus_->changed.notify_all();
    bus_->readable.notify_all();
}

bool VirtualDevice::WaitUntilInputRead(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(bus_->mutex);
    return bus_->changed.wait_for(lock, timeout, [&] {
        const detail::DeviceCore& device = *device_;
        // Handles of earlier enumerations are skipped, as their Read fails before it reaches the
        // queue. With no handle open, or the device gone, the wait succeeds at once.
        return !device.attached || std::all_of(device.handles.begin(), device.handles.end(), [&](const auto* handle) {
                   return !device.Alive(*handle) || handle->queue.empty();
               });
    });
}

void VirtualDevice::Plug() {
    if (!IsPlugged()) Attach(ProductId());
}

void VirtualDevice::Unplug() { Detach(); }

void VirtualDevice::Reenumerate(std::uint16_t productId) {
    Detach();
    Attach(productId);
}

void VirtualDevice::SetWriteDelay(int ms) {
    std::lock_guard lock(bus_->mutex);
    // Write samples the delay once at its start, so a write already blocked keeps the old one.
    device_->writeDelayMs = ms;
    bus_->changed.notify_all();
}

void VirtualDevice::SetWritesTaken(bool taken) {
    std::lock_guard lock(bus_->mutex);
    device_->writesTaken = taken;
    // Blocked writes look at writesTaken again on each wake, so this lets them through or holds
    // them back.
    bus_->changed.notify_all();
}

// Needs no lock: the number is set before this object exists and does not change afterwards.
int VirtualDevice::Number() const { return device_->number; }

std::uint16_t VirtualDevice::ProductId() const {
    std::lock_guard lock(bus_->mutex);
    return device_->productId;
}

bool VirtualDevice::IsPlugged() const {
    std::lock_guard lock(bus_->mutex);
    return device_->attached;
}

int VirtualDevice::OpenHandleCount() const {
    std::lock_guard lock(bus_->mutex);
    return static_cast<int>(device_->handles.size());
}

std::size_t VirtualDevice::OutputReportCount() const {
    std::lock_guard lock(bus_->mutex);
    return device_->outputReports;
}

bool VirtualDevice::WaitForBlockedReads(int count, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(bus_->mutex);
    // The count changes only under the mutex, so a raised count is seen here only while a Read has
    // released it to wait.
    return bus_->changed.wait_for(lock, deadline, [&] { return device_->blockedReads >= count; });
}

bool VirtualDevice::WaitForBlockedWrites(int count, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(bus_->mutex);
    return bus_->changed.wait_for(lock, deadline, [&] { return device_->blockedWrites >= count; });
}

bool VirtualDevice::WaitForOutputReports(std::size_t count, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(bus_->mutex);
    // The count goes up before the model's callback runs, so true does not mean the model has
    // handled the report yet.
    return bus_->changed.wait_for(lock, deadline, [&] { return device_->outputReports >= count; });
}

}  // namespace corvale::virt
