#include "workflow/device_watcher.h"

#include <set>

#include "link/hid/corvale_identity.h"
#include "link/hid/corvale_interfaces.h"

namespace corvale {

namespace {

// Asked by the owner's thread or the backend's change watch for a poll at once.
constexpr unsigned kPollNowMessage = 0x8001;
// Ends a long wait so that the next poll comes after the short interval.
constexpr unsigned kReportAgainMessage = 0x8002;

}  // namespace

CDeviceWatcher::~CDeviceWatcher() {
    watchRunning.store(false);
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
        if (!ownerReportsChanges.load()) {
            changeWatch = Backend().WatchChanges([this] { PollNow(); });
            watchRunning.store(changeWatch != nullptr);
        }
        return true;
    }
    StopWatching();
    return false;
}

void CDeviceWatcher::StopWatching() {
    watchRunning.store(false);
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
    // Decided from the identification alone: opening a node can wait behind another program's
    // stalled write on hidraw, and the watcher must keep its pace.
    const std::vector<HidInterfaceMatch> found = FindCorvaleInterfaces(search, Backend());
    DeviceState state = kDeviceAbsent;
    // The devices the usable interfaces belong to: the interfaces of one device share its
    // identity; one whose platform tells none counts as a device of its own.
    std::set<std::string> devices;
    // Tried in the table's order of product IDs; the first usable interface decides.
    for (const CorvaleProduct& product : kCorvaleProducts) {
        for (const HidInterfaceMatch& match : found) {
            if (match.ids.productId != product.productId) continue;
            if (devices.empty()) state = product.mode;
            devices.insert(IdentityOrPath(DeviceIdentityOf(match.ids), match.path));
            if (devices.size() > 1) return kDeviceSeveral;
        }
    }
    return state;
}

void CDeviceWatcher::PollNow() { PostToThread(kPollNowMessage); }

void CDeviceWatcher::ReportAgain() {
    reportAgain.store(true);
    PostToThread(kReportAgainMessage);
}

bool CDeviceWatcher::Report(DeviceState state) {
    const DeviceState previous = currentDeviceState.load();
    const bool again = reportAgain.exchange(false);
    if (state == previous && !again) return false;
    // A device that went straight from one mode to the other is reported absent in between,
    // so the owner closes its connection before it opens the other mode.
    auto isMode = [](DeviceState s) { return s == kDeviceNormal || s == kDeviceUpdate; };
    if (state != previous && isMode(previous) && isMode(state)) state = kDeviceAbsent;

    std::lock_guard<std::mutex> lock(stateLock);
    // A thread that outlived Stop reports nothing after the owner's reset.
    if (!reporting) return false;
    currentDeviceState.store(state);
    if (stateCallback) stateCallback(state, stateCallbackContext);
    return state != previous;
}

std::uint32_t CDeviceWatcher::NextWaitMs(int quickPolls) const {
    const bool changesReported = watchRunning.load() || ownerReportsChanges.load();
    return quickPolls > 0 || reportAgain.load() || !changesReported ? kPollIntervalMs : kSafetyNetIntervalMs;
}

std::uint32_t CDeviceWatcher::Run() {
    bool finishing = false;
    // The first look comes after the short interval, as every look does after a change.
    int quickPolls = 1;
    for (;;) {
        const WaitResult waited = WaitForInput(clock().WaitDuration(NextWaitMs(quickPolls)));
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
                    quickPolls = kQuickPollsAfterChange;
                }
            }
        }
        if (poll) {
            if (quickPolls > 0) --quickPolls;
            try {
                if (Report(Probe())) quickPolls = kQuickPollsAfterChange;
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
