#pragma once

#include <atomic>
#include <memory>
#include <vector>
#include <mutex>

#include "link/hid/hid_interface_search.h"

#include "workflow/device_state.h"
#include "workflow/thread.h"
#include "link/hid/default_hid_backend.h"

// Finds out whether the Corvale is attached and in which mode: one enumeration
// finds the interfaces with the Corvale's IDs (link/hid/corvale_interfaces.h), and the first of
// them that the platform identifies as a vendor-defined collection with the Corvale's report
// lengths decides, in the identity table's order of product IDs. No interface is ever opened:
// on hidraw an open waits behind another program's stalled write. Other interfaces (other
// devices', a composite device's other collections) are identified once and passed by while
// they stay listed. It never talks to the device. A change the platform reports (PollNow) is
// looked at at once. Where the platform reports changes (the backend's change watch, or an
// owner whose window is told of them), polls are 2 s apart and only catch a change it failed
// to report; elsewhere they are 200 ms apart. After a report or a change polls go on at 200 ms
// for a second, so a device still settling is followed closely. Each change goes to currentDeviceState
// and to the state callback; a direct change between the two present modes is reported as
// absent first, the new mode at the next poll. Interfaces of two or more Corvales are reported
// as kDeviceSeveral: the owner that follows one device shows the watcher only that one.
namespace corvale {

// Called on the watcher thread after each change; must return at once (it only posts).
using StateCallback = void (*)(int newState, void* context);

class CDeviceWatcher : public Thread {
public:
    static constexpr std::uint32_t kPollIntervalMs = 200;
    // Between polls while changes are reported: an unreported change waits at most this long.
    static constexpr std::uint32_t kSafetyNetIntervalMs = 2000;
    // Polls at kPollIntervalMs after a reported change or a change seen.
    static constexpr int kQuickPollsAfterChange = 5;

    // Polls through `backend` and waits on `clock`; null: the process-wide one at each use.
    explicit CDeviceWatcher(HidBackend* backend = nullptr, Clock* clock = nullptr) : Thread(clock), backend_(backend) {}
    ~CDeviceWatcher() override;

    // The owner's start, on the owner's thread: false, with nothing changed, when the thread
    // already exists or the HID backend is unavailable. Otherwise sets the callback, sets
    // currentDeviceState to -1 and starts the thread; a failed start is undone (StopWatching)
    // and reported as false.
    bool StartWatching(StateCallback callback, void* context);
    // The owner's stop: Stop(20000), then currentDeviceState 0 and the callback cleared. No
    // callback runs after it returns, even from a thread that outlived the time-out.
    void StopWatching();

    std::uint32_t Run() override;
    // Posts the quit message; if that cannot be done, clears `running` (the thread then ends
    // at its next wake-up).
    void RequestStop() override;

    // One probe of the bus: the mode of the product ID found (1 normal, 2 update), 0, or 3
    // (several Corvales).
    DeviceState Probe();
    // From the owner's thread or the backend's change watch: HID interfaces arrived or left,
    // so poll at once (paths known to be other devices' are asked again). The 200 ms polls go
    // on regardless, so a change the platform does not report is still found.
    void PollNow();
    // The next poll, at most 200 ms away, reports its state even when it has not changed: the
    // owner could not use the device it was told of (another program holds it) or waits for
    // it to come back, and asks again.
    void ReportAgain();
    // The owner reports every arrival and removal of HID interfaces through PollNow (its window
    // is registered for them). Given before StartWatching, the backend's change watch is not
    // opened as well.
    void SetChangesReportedByOwner(bool reported) { ownerReportsChanges.store(reported); }

private:
    // True when the state reported differs from the one before.
    bool Report(DeviceState state);
    std::uint32_t NextWaitMs(int quickPolls) const;
    void WatchChanges();
    void ResetShared();
    HidBackend& Backend() const { return GivenOrCurrentHidBackend(backend_); }

    HidBackend* const backend_;
    // Guards the callback: the owner holds it while it resets after a stop, the watcher thread
    // while it reads and calls the callback, so a cleared callback is never called.
    std::mutex stateLock;
    StateCallback stateCallback = nullptr;
    void* stateCallbackContext = nullptr;
    // From the owner's start until its reset after a stop.
    bool reporting = false;
    std::atomic<bool> reportAgain{false};
    // Used by the watcher thread only (and by Probe called directly while no thread runs).
    HidInterfaceSearch search;
    // The backend's report of arriving and leaving interfaces, where it has one; exists only
    // while the thread does, so its calls of PollNow never race Start and Stop.
    std::unique_ptr<HidChangeWatch> changeWatch;
    // Read by the watcher thread for the length of its waits.
    std::atomic<bool> watchRunning{false};
    std::atomic<bool> ownerReportsChanges{false};
};

}  // namespace corvale
