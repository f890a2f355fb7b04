#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tests/support/message_recorder.h"
#include "workflow/update_controller.h"
#include "workflow/update_messages.h"

// One whole update as the main dialog runs it (controller, watcher, update thread and the
// device link over the platform's HID backend), for tests that serve the device as a real
// node: the device arrives, Start is pressed, and the result comes back.
namespace corvale::test_support {

class QuietView final : public ControllerView {
public:
    void SetStatusText(int) override {}
    void EnableStart(bool) override {}
    void ShowPackageVersions() override {}
    void ShowDeviceVersion(bool) override {}
    MessageTarget* OpenProgress() override { return &progress; }
    void CloseProgress() override {}
    void ShowResult(int result) override { results.push_back(result); }
    bool AskNoUpdate() override { return true; }
    void ShowErrorBox(int textBase) override { errors.push_back(textBase); }
    void Quit(int) override {}
    void ShowWaitCursor(bool) override {}
    void HoldSession(bool) override {}

    MessageRecorder progress;
    std::vector<int> results;
    std::vector<int> errors;
};

struct UpdateOutcome {
    bool finished = false;             // a result came back before the deadline
    std::vector<int> results;          // what the result box showed
    std::vector<DeviceState> states;   // every device state the dialog handled, in order
    std::vector<int> errors;
    VersionTexts versionsAfter;        // read when the device came back in normal mode
    std::uintptr_t lastProgress = 0;
};

// Runs the controller until the device is back in normal mode after the update; each wait for
// a message gives up at `deadline`.
inline UpdateOutcome RunWholeUpdate(const std::vector<std::uint8_t>& package, std::chrono::seconds deadline) {
    UpdateOutcome outcome;
    QuietView view;
    MessageRecorder window;
    UpdateController controller(view, &window);
    auto pumpUntil = [&](const std::function<bool()>& done) {
        while (!done()) {
            PostedMessage message;
            if (!window.Next(message, deadline)) return false;
            if (message.message == WM_DEVICE_STATE) {
                outcome.states.push_back(message.Signed());
                controller.OnDeviceState(message.Signed());
            } else if (message.message == WM_UPDATE_DONE) {
                controller.OnUpdateDone(message.Signed());
            }
        }
        return true;
    };
    auto seen = [&](DeviceState state, long times) {
        return [&outcome, state, times] { return std::count(outcome.states.begin(), outcome.states.end(), state) >= times; };
    };
    controller.BeginStartup();
    if (controller.FinishStartup(package.data(), package.size()) && pumpUntil(seen(kDeviceNormal, 1))) {
        controller.OnStart();
        outcome.finished = pumpUntil([&] { return !view.results.empty(); });
        if (outcome.finished && pumpUntil(seen(kDeviceNormal, 2))) outcome.versionsAfter = controller.DeviceVersions();
    }
    outcome.results = view.results;
    outcome.errors = view.errors;
    const auto progress = view.progress.Only(WM_UPDATE_PROGRESS);
    if (!progress.empty()) outcome.lastProgress = progress.back().wParam;
    controller.Teardown();
    return outcome;
}

}  // namespace corvale::test_support
