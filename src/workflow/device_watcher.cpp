#include "workflow/device_watcher.h"

#include <set>

#include "link/hid/device_identity.h"
#include "link/hid/device_ids.h"
#include "link/hid/hid_port.h"

namespace corvale {

namespace {

struct ProbeEntry {
    std::uint16_t productId;
    DeviceState state;
};

// Asked by the owner's thread or the backend's change watch for a poll at once.
constexpr unsigned kPollNowMessage = 0x8001;

// Tried in this order; the first usable interface decides.
constexpr ProbeEntry kProbeOrder[] = {
    {kProductIdNormal, kDeviceNormal},
    {kProductIdNormalAlt, kDeviceNormal},
    {kProductIdUpdate, kDeviceUpdate},
};

}  // namespace

CDeviceWatcher::~CDeviceWatcher() {
    changeWatch.reset();
    Stop(kStopTimeoutMs);
    WaitForThreadEnd();
    ResetShared();
}

bool CDeviceWatcher::StartWatching(StateCallback callback, void* context) {
    if (HasThread() || !Backend().Available()) return false;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        stateCallback = callback;
        stateCallbackContext = context;
        reporting = true;
    }
    currentDeviceState.store(kDeviceUnknown);
    if (Start("CDeviceWatcher", 0)) {
        changeWatch = Backend().WatchChanges([this] { PollNow(); });
        return true;
    }
    StopWatching();
    return false;
}

void CDeviceWatcher::StopWatching() {
    changeWatch.reset();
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
    HidBackend& backend = Backend();
    const std::vector<HidInterfaceMatch> found =
        search.Find(backend, kCorvaleVendorId, {kProductIdNormal, kProductIdNormalAlt, kProductIdUpdate});
    DeviceState state = kDeviceAbsent;
    // The devices the usable interfaces belong to: the interfaces of one device share its
    // identity; one whose platform tells none counts as a device of its own.
    std::set<std::string> devices;
    for (const ProbeEntry& entry : kProbeOrder) {
        for (const HidInterfaceMatch& match : found) {
            if (match.ids.productId != entry.productId) continue;
            // Decided from the identification alone: opening a node can wait behind another
            // program's stalled write on hidraw, and the watcher must keep its pace.
            if (!SpeaksReports(match.ids, kReportDataLength, kReportDataLength)) {
                // Another collection of the device (telephony, consumer controls) or another
                // interface of its maker that the updater cannot use.
                search.MarkForeign(match.path);
                continue;
            }
            if (devices.empty()) state = entry.state;
            devices.insert(IdentityOrPath(DeviceIdentityOf(match.ids), match.path));
            if (devices.size() > 1) return kDeviceSeveral;
        }
    }
    return state;
}

void CDeviceWatcher::PollNow() { PostToThread(kPollNowMessage); }

void CDeviceWatcher::ReportAgain() { reportAgain.store(true); }

void CDeviceWatcher::Report(DeviceState state) {
    const DeviceState previous = currentDeviceState.load();
    const bool again = reportAgain.exchange(false);
    if (state == previous && !again) return;
    // A device that went straight from one mode to the other is reported absent in between,
    // so the owner closes its connection before it opens the other mode.
    auto isMode = [](DeviceState s) { return s == kDeviceNormal || s == kDeviceUpdate; };
    if (state != previous && isMode(previous) && isMode(state)) state = kDeviceAbsent;

    std::lock_guard<std::mutex> lock(stateLock);
    // A thread that outlived Stop reports nothing after the owner's reset.
    if (!reporting) return;
    currentDeviceState.store(state);
    if (stateCallback) stateCallback(state, stateCallbackContext);
}

std::uint32_t CDeviceWatcher::Run() {
    bool finishing = false;
    for (;;) {
        const WaitResult waited = WaitForInput(clock().WaitDuration(kPollIntervalMs));
        if (running.load() == 0) finishing = true;
        bool poll = waited == WaitResult::Timeout;
        if (!poll) {
            ThreadMessage message;
            while (TakeMessage(message)) {
                if (message.message == kQuitMessage) {
                    running.store(0);
                    return 0;
                }
                if (message.message == kPollNowMessage) {
                    search.Forget();
                    poll = true;
                }
            }
        }
        if (poll) {
            try {
                Report(Probe());
            } catch (...) {
                // No memory for this poll's search: the next poll looks again.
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
