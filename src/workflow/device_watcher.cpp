#include "workflow/device_watcher.h"

#include "base/clock.h"
#include "link/hid/device_ids.h"
#include "link/hid/hid_port.h"

namespace corvale {

namespace {

struct ProbeEntry {
    std::uint16_t productId;
    DeviceState state;
};

// Tried in this order; the first that opens decides.
constexpr ProbeEntry kProbeOrder[] = {
    {kProductIdNormal, kDeviceNormal},
    {kProductIdNormalAlt, kDeviceNormal},
    {kProductIdUpdate, kDeviceUpdate},
};

}  // namespace

CDeviceWatcher::~CDeviceWatcher() {
    Stop(kStopTimeoutMs);
    WaitForThreadEnd();
    ResetShared();
}

bool CDeviceWatcher::StartWatching(StateCallback callback, void* context) {
    if (HasThread() || !CurrentHidBackend().Available()) return false;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        stateCallback = callback;
        stateCallbackContext = context;
        reporting = true;
    }
    currentDeviceState.store(kDeviceUnknown);
    if (Start("CDeviceWatcher", 0)) return true;
    StopWatching();
    return false;
}

void CDeviceWatcher::StopWatching() {
    Stop(kStopTimeoutMs);
    ResetShared();
}

void CDeviceWatcher::ResetShared() {
    std::lock_guard<std::mutex> lock(stateLock);
    currentDeviceState.store(kDeviceAbsent);
    stateCallback = nullptr;
    stateCallbackContext = nullptr;
    reporting = false;
}

DeviceState CDeviceWatcher::Probe() {
    HidPort port;
    for (const ProbeEntry& entry : kProbeOrder) {
        const bool opened = port.Open(kCorvaleVendorId, entry.productId, kReportDataLength, kReportDataLength, 0) != nullptr;
        port.Close();
        if (opened) return entry.state;
    }
    return kDeviceAbsent;
}

void CDeviceWatcher::Report(DeviceState state) {
    const DeviceState previous = currentDeviceState.load();
    if (state == previous) return;
    // A device that went straight from one mode to the other is reported absent in between,
    // so the owner closes its connection before it opens the other mode.
    if (previous != kDeviceAbsent && previous != kDeviceUnknown) state = kDeviceAbsent;

    std::lock_guard<std::mutex> lock(stateLock);
    // A thread that outlived Stop reports nothing after the owner's reset.
    if (!reporting) return;
    currentDeviceState.store(state);
    if (stateCallback) stateCallback(state, stateCallbackContext);
}

std::uint32_t CDeviceWatcher::Run() {
    bool finishing = false;
    for (;;) {
        const WaitResult waited = WaitForInput(CurrentClock().WaitDuration(kPollIntervalMs));
        if (running.load() == 0) finishing = true;
        if (waited == WaitResult::Timeout) {
            Report(Probe());
        } else {
            ThreadMessage message;
            while (TakeMessage(message)) {
                if (message.message == kQuitMessage) {
                    running.store(0);
                    return 0;
                }
                // The watcher has no windows: other thread messages have no receiver.
            }
        }
        if (finishing) return 0;
    }
}

void CDeviceWatcher::RequestStop() {
    if (HasThread() && PostToThread(kQuitMessage)) return;
    running.store(0);
}

}  // namespace corvale
