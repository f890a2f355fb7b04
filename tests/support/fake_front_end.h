#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "tests/support/message_recorder.h"
#include "texts/text_ids.h"
#include "workflow/controller_view.h"
#include "workflow/update_controller.h"
#include "workflow/update_messages.h"

// A front end for the update controller whose message loop is the test's thread: a view that
// records what the controller asks of it, the main window the controller's threads post to,
// and the pump that hands those messages back to the controller as a dialog would.
namespace corvale::test_support {

class FakeView final : public ControllerView {
public:
    void SetStatusText(int textBase) override {
        statuses.push_back(textBase);
        screen.status = textBase;
    }
    void EnableStart(bool enabled) override {
        startEnabled.push_back(enabled);
        screen.startEnabled = enabled;
    }
    void ShowPackageVersions() override { ++packageShows; }
    void ShowDeviceVersion(bool clear) override {
        deviceShows.push_back({clear, controller ? controller->DeviceVersions() : VersionTexts{}});
    }
    MessageTarget* OpenProgress() override {
        ++progressOpened;
        if (!progressCreatable) return nullptr;
        screen.progressOpen = true;
        screen.windowEnabled = screen.startEnabled = screen.closeEnabled = false;
        return &progress;
    }
    void CloseProgress() override {
        ++progressClosed;
        screen.progressOpen = false;
        screen.windowEnabled = screen.startEnabled = screen.closeEnabled = true;
    }
    void ShowResult(int result) override {
        results.push_back(result);
        screen.status = result == 0 ? text::kUpdated : text::kUpdateFailed;
        screen.startEnabled = false;
        screen.closeIsClose = true;
    }
    bool AskNoUpdate() override {
        ++asks;
        return askAnswer;
    }
    void ShowErrorBox(int textBase) override { errors.push_back(textBase); }
    void Quit(int exitCode) override { quits.push_back(exitCode); }
    void ShowWaitCursor(bool waiting) override { waitCursor.push_back(waiting); }
    void HoldSession(bool held) override {
        sessionHolds.push_back(held);
        screen.sessionHeld = held;
    }

    // What the user sees now.
    struct Screen {
        int status = 0;
        bool windowEnabled = true;
        bool startEnabled = false;
        bool closeEnabled = true;
        bool closeIsClose = false;
        bool progressOpen = false;
        bool sessionHeld = false;
    };
    // The result text with Close to press and the session free to end again. A failure names
    // the next step, and offers Start exactly when the controller would start (a device left
    // in update mode); a success offers only Close.
    bool ShowsFailure() const {
        return ShowsResult(text::kUpdateFailed) && controller && controller->Ending().nextStepText != 0 &&
               screen.startEnabled == controller->CanStart();
    }
    bool ShowsSuccess() const { return ShowsResult(text::kUpdated) && !screen.startEnabled; }

    struct DeviceShow {
        bool clear;
        VersionTexts versions;
    };

    UpdateController* controller = nullptr;  // read when the device's versions are shown
    MessageRecorder progress;
    bool progressCreatable = true;
    bool askAnswer = true;
    Screen screen;
    // Every call, in order.
    std::vector<int> statuses;
    std::vector<bool> startEnabled;
    std::vector<DeviceShow> deviceShows;
    std::vector<int> results;
    std::vector<int> errors;
    std::vector<int> quits;
    std::vector<bool> waitCursor;
    std::vector<bool> sessionHolds;
    int packageShows = 0;
    int progressOpened = 0;
    int progressClosed = 0;
    int asks = 0;

private:
    bool ShowsResult(int status) const {
        return screen.status == status && !screen.progressOpen && screen.windowEnabled && screen.closeEnabled &&
               screen.closeIsClose && !screen.sessionHeld;
    }
};

class FakeFrontEnd {
public:
    // How long the pump waits for the next message by default.
    static constexpr std::chrono::seconds kQuiet{60};

    FakeFrontEnd() : controller(std::make_unique<UpdateController>(view, &window)) { view.controller = controller.get(); }
    ~FakeFrontEnd() { Close(); }
    FakeFrontEnd(const FakeFrontEnd&) = delete;
    FakeFrontEnd& operator=(const FakeFrontEnd&) = delete;

    // The window goes away: Teardown, then the controller is destroyed.
    void Close() {
        if (!controller) return;
        controller->Teardown();
        view.controller = nullptr;
        controller.reset();
    }

    // Hands the main window's messages to the controller until `done`; false when no message
    // comes for `quiet` or `deadline` passes first.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds quiet = kQuiet,
                   std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max()) {
        auto lastMessage = std::chrono::steady_clock::now();
        while (!done()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline || now - lastMessage >= quiet) return false;
            PostedMessage message;
            if (!window.Next(message, std::chrono::seconds(1))) continue;
            lastMessage = std::chrono::steady_clock::now();
            if (message.message == WM_DEVICE_STATE) {
                handledStates.push_back(message.Signed());
                controller->OnDeviceState(message.Signed());
            } else if (message.message == WM_UPDATE_DONE) {
                controller->OnUpdateDone(message.Signed());
            }
        }
        return true;
    }
    bool PumpUntilState(DeviceState state, std::size_t occurrence = 1, std::chrono::seconds quiet = kQuiet) {
        return PumpUntil([&] { return Handled(state) >= occurrence; }, quiet);
    }
    bool PumpUntilResult(std::chrono::seconds quiet = kQuiet) {
        return PumpUntil([&] { return !view.results.empty(); }, quiet);
    }
    std::size_t Handled(DeviceState state) const {
        return static_cast<std::size_t>(std::count(handledStates.begin(), handledStates.end(), state));
    }

    FakeView view;
    MessageRecorder window;
    std::vector<DeviceState> handledStates;  // every device state handed to the controller, in order
    std::unique_ptr<UpdateController> controller;
};

}  // namespace corvale::test_support
