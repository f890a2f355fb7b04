/*
 * Carries reports between a host-side handle and a virtual device. Read drains the handle's own
 * queue, which the device fills; Write waits until the device takes the report, records it and
 * then calls the model on the writer's own thread. Both loop on conditions under the one bus mutex
 * and check again after each wake whether the handle is still alive. The handle is tied to the
 * enumeration it was opened in and fails once the device leaves or re-enumerates.
 */
#include "virtual/bus/virtual_handle.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/clock.h"
#include "virtual/corvale_identity.h"
#include "base/default_clock.h"

namespace corvale::virt::detail {

// The platform's own codes, so the texts are the ones a real device's failure shows.
HidSystemError DeviceGoneError() {
#ifdef _WIN32
    return DescribeSystemError(1167);  // ERROR_DEVICE_NOT_CONNECTED
#else
    return DescribeSystemError(ENODEV);
#endif
}

HidSystemError WriteTimedOutError() {
#ifdef _WIN32
    return DescribeSystemError(1460);  // ERROR_TIMEOUT
#else
    return DescribeSystemError(ETIMEDOUT);
#endif
}

VirtualHandle::VirtualHandle(std::shared_ptr<BusCore> bus, std::shared_ptr<DeviceCore> device)
    : bus_(std::move(bus)), device_(std::move(device)) {
    const VirtualDeviceConfig& config = device_->config;
    info_.vendorId = config.vendorId;
    // Taken from the device's current state, since re-enumeration may have changed it from the
    // configured ID.
    info_.productId = device_->productId;
    info_.versionNumber = config.versionNumber;
    info_.serialNumber = config.serialNumber;
    info_.location = LocationOf(*device_);
    info_.inputReportLength = config.inputReportLength;
    info_.outputReportLength = config.outputReportLength;
    info_.outputReportId = config.outputReportId;
    info_.usagePage = config.usagePage;
    state_.generation = device_->generation;
    // The device keeps a raw pointer to this member, so the handle must stay at its address until
    // the destructor removes it.
    device_->handles.push_back(&state_);
}

VirtualHandle::~VirtualHandle() {
    std::lock_guard lock(bus_->mutex);
    std::erase(device_->handles, &state_);
    // A WaitUntilInputRead may be held up only by this handle's unread reports, which no longer
    // count.
    bus_->changed.notify_all();
}

HidReadResult VirtualHandle::Read(std::uint8_t* report) {
    std::unique_lock lock(bus_->mutex);
    ++device_->blockedReads;
    bus_->changed.notify_all();
    HidReadResult result;
    for (;;) {
        // The order of checks matters: a cancel wins over a dead device, and both win over reports
        // still queued, which are then not delivered.
        if (state_.cancelled) {
            result = HidReadResult::Cancelled;
            break;
        }
        if (!device_->Alive(state_)) {
            failure_ = DeviceGoneError();
            result = HidReadResult::Failed;
            break;
        }
        if (state_.queue.empty()) {
            bus_->readable.wait(lock);
            continue;
        }
        const QueuedReport& next = state_.queue.front();
        if (next.availableAt > std::chrono::steady_clock::now()) {
            bus_->readable.wait_until(lock, next.availableAt);
            continue;
        }
        // The caller's buffer must hold the device's full input report length.
        std::copy(next.bytes.begin(), next.bytes.end(), report);
        state_.queue.pop_front();
        // The device may wait for its last report to be read (a reply before it leaves).
        bus_->changed.notify_all();
        result = HidReadResult::Report;
        break;
    }
    --device_->blockedReads;
    return result;
}

HidSystemError VirtualHandle::LastFailure() const {
    std::lock_guard lock(bus_->mutex);
    // Holds the latest failure: a later success does not clear it, and a cancelled read does not
    // set it.
    return failure_;
}

void VirtualHandle::CancelRead() {
    std::lock_guard lock(bus_->mutex);
    state_.cancelled = true;
    bus_->changed.notify_all();
    bus_->readable.notify_all();
}

bool VirtualHandle::Write(const std::uint8_t* report, int timeoutMs) {
    // Both durations come from the installed clock, asked once per write and outside the bus
    // lock; a delay of 0 asks nothing, so a test clock sees only the waits that matter.
    const SteadyTime start = std::chrono::steady_clock::now();
    std::optional<SteadyTime> deadline;
    // A negative timeout leaves the deadline empty, so the write waits without limit.
    if (timeoutMs >= 0) deadline = start + CurrentClock().WaitDuration(static_cast<std::uint32_t>(timeoutMs));
    int delayMs = 0;
    {
        std::lock_guard lock(bus_->mutex);
        delayMs = device_->writeDelayMs;
    }
    const std::chrono::nanoseconds delay =
        delayMs > 0 ? CurrentClock().WaitDuration(static_cast<std::uint32_t>(delayMs)) : std::chrono::nanoseconds(0);
    const bool paced = bus_->timing.reportInterval.count() != 0;

    std::unique_lock lock(bus_->mutex);
    // Checked only now because the lock was free while the clock was asked.
    if (!device_->Alive(state_)) {
        failure_ = DeviceGoneError();
        return false;
    }
    ++device_->blockedWrites;
    bus_->changed.notify_all();
    bool taken = false;
    SteadyTime ready;
    for (;;) {
        if (!device_->Alive(state_)) break;
        const SteadyTime now = std::chrono::steady_clock::now();
        std::optional<SteadyTime> wake = deadline;
        if (device_->writesTaken) {
            ready = start + delay;
            // Computed anew on each pass, because another writer may have taken the slot in the
            // meantime.
            if (paced) ready = std::max(ready, device_->nextOutputSlot);
            // A write due within its deadline succeeds even if the thread wakes late: due at 20 ms
            // with a limit of 30, it is taken at 35. Due at 50 with that limit, it times out.
            if (ready <= now && (!deadline || ready <= *deadline)) {
                taken = true;
                break;
            }
            wake = deadline ? std::min(ready, *deadline) : ready;
        }
        if (deadline && now >= *deadline) break;
        if (wake) {
            bus_->changed.wait_until(lock, *wake);
        } else {
            bus_->changed.wait(lock);
        }
    }
    --device_->blockedWrites;
    if (!taken) {
        failure_ = device_->Alive(state_) ? WriteTimedOutError() : DeviceGoneError();
        bus_->changed.notify_all();
        return false;
    }

    // Counts from the due time, not the wake-up time, so late wakes do not slow the link: due at
    // 5000 us with an interval of 1000, the next slot is 6000.
    bus_->TakeSlot(device_->nextOutputSlot, ready);
    ++device_->outputReports;
    const std::size_t length = static_cast<std::size_t>(std::max(info_.outputReportLength, 0));
    bus_->Record(*device_, WireDirection::Out, ready, std::vector<std::uint8_t>(report, report + length));
    DeviceModel* model = device_->model;
    bus_->changed.notify_all();
    // The model must be called without the bus mutex, because answering through SendInputReport
    // locks it again.
    lock.unlock();

    if (model) {
        // The model always sees 64 data bytes, whatever this device's report length.
        std::uint8_t data[kDeviceReportDataLength] = {};
        // Drops the report-ID byte. A 9-byte report gives 8 data bytes followed by zeros; a length
        // of 0 or 1 gives only zeros.
        if (length > 1) std::copy(report + 1, report + std::min<std::size_t>(length, kDeviceReportDataLength + 1), data);
        std::lock_guard delivery(device_->deliveryMutex);
        model->OnOutputReport(data);
    }
    return true;
}

}  // namespace corvale::virt::detail
