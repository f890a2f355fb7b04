/*
 * Runs a complete update with this code in the place of the main window. Messages posted to the
 * mailbox are pumped back into the controller on the calling thread, first until the view has
 * start enabled, then until it holds a result. The virtual bus stays installed as the HID backend
 * for the controller's whole life.
 */
#include "whole_update_run.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "link/hid/hid_backend.h"
#include "virtual/bus/virtual_hid_bus.h"
#include "virtual/corvale/virtual_corvale.h"
#include "workflow/update_controller.h"
#include "workflow/update_messages.h"
#include "link/hid/default_hid_backend.h"

namespace corvale::perf {
namespace {

// Returned when FinishStartup refuses the package or either wait runs out of messages.
constexpr int kNoResult = -100;
// Far beyond a whole update of the default package on the zero-latency bus.
constexpr std::chrono::minutes kMessageDeadline{3};

struct Posted {
    unsigned message = 0;
    std::uintptr_t wParam = 0;
};

// The main window: the threads post here and the pump below takes the messages in order.
class Mailbox final : public MessageTarget {
public:
    bool Post(unsigned message, std::uintptr_t wParam, std::intptr_t) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back({message, wParam});
        }
        // Notified after the lock is released, so the woken reader does not block on it at once.
        posted_.notify_one();
        return true;
    }
    std::optional<Posted> Take() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers a message posted before the wait began as well as spurious wakeups.
        // The deadline restarts with each message, so it does not limit the whole update.
        if (!posted_.wait_for(lock, kMessageDeadline, [this] { return !messages_.empty(); })) return std::nullopt;
        const Posted next = messages_.front();
        messages_.pop_front();
        return next;
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Posted> messages_;
};

// Progress goes nowhere: only the cost of posting it matters here.
class ProgressSink final : public MessageTarget {
public:
    bool Post(unsigned, std::uintptr_t, std::intptr_t) override { return true; }
};

class AcceptingView final : public ControllerView {
public:
    void SetStatusText(int) override {}
    void EnableStart(bool enabled) override { startEnabled = enabled; }
    void ShowPackageVersions() override {}
    void ShowDeviceVersion(bool) override {}
    // Points into the view itself, so the view has to outlive whoever posts progress.
    MessageTarget* OpenProgress() override { return &progress; }
    void CloseProgress() override {}
    void ShowResult(int value) override { result = value; }
    bool AskNoUpdate() override { return true; }
    void ShowErrorBox(int) override {}
    void Quit(int) override {}
    void ShowWaitCursor(bool) override {}
    void HoldSession(bool) override {}

    bool startEnabled = false;
    std::optional<int> result;

private:
    ProgressSink progress;
};

// Hands the posted messages to the controller until `done` holds; false when none came in time.
template <typename Done>
bool Pump(Mailbox& mailbox, UpdateController& controller, Done done) {
    // The condition is tested before taking a message, so one that already holds consumes nothing.
    while (!done()) {
        const std::optional<Posted> next = mailbox.Take();
        if (!next) return false;
        // Going through the signed type of pointer width restores negative values: -1 travels as
        // all ones and comes back as -1.
        const int value = static_cast<int>(static_cast<std::intptr_t>(next->wParam));
        if (next->message == WM_DEVICE_STATE) controller.OnDeviceState(value);
        if (next->message == WM_UPDATE_DONE) controller.OnUpdateDone(value);
    }
    return true;
}

}  // namespace

int RunWholeUpdate(const std::vector<std::uint8_t>& package) {
    virt::VirtualCorvale corvale;
    virt::VirtualHidBus bus;
    virt::VirtualDeviceConfig deviceConfig;
    deviceConfig.productId = corvale.ProductId();
    corvale.Bind(bus.AddDevice(deviceConfig, &corvale));
    InstallHidBackend(&bus);

    Mailbox mailbox;
    AcceptingView view;
    int result = kNoResult;
    {
        // Declared after the mailbox and the view, and in an inner block, so it is gone before
        // either of them or the backend.
        UpdateController controller(view, &mailbox);
        controller.BeginStartup();
        if (controller.FinishStartup(CheckedPackage::Check(package)) &&
            Pump(mailbox, controller, [&] { return view.startEnabled; })) {
            controller.OnStart();
            if (Pump(mailbox, controller, [&] { return view.result.has_value(); })) result = *view.result;
        }
        // Reached on the failure paths too, including a timeout with the update still under way.
        controller.Teardown();
    }
    InstallHidBackend(nullptr);
    return result;
}

}  // namespace corvale::perf
