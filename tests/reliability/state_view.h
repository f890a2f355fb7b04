#pragma once

#include <vector>

#include "tests/support/message_recorder.h"
#include "texts/text_ids.h"
#include "workflow/controller_view.h"
#include "workflow/update_controller.h"

// A front end that keeps what the user would see: the status line, which of the window and
// its two buttons are enabled, and whether the progress window is open.
namespace corvale::reliability {

class StateView final : public ControllerView {
public:
    void SetStatusText(int textBase) override { status = textBase; }
    void EnableStart(bool enabled) override { startEnabled = enabled; }
    void ShowPackageVersions() override {}
    void ShowDeviceVersion(bool) override {}
    MessageTarget* OpenProgress() override {
        progressOpen = true;
        windowEnabled = startEnabled = closeEnabled = false;
        return &progress;
    }
    void CloseProgress() override {
        progressOpen = false;
        windowEnabled = startEnabled = closeEnabled = true;
    }
    void ShowResult(int result) override {
        results.push_back(result);
        status = result == 0 ? text::kUpdated : text::kUpdateFailed;
        startEnabled = false;
        closeIsClose = true;
    }
    bool AskNoUpdate() override { return true; }
    void ShowErrorBox(int textBase) override { errors.push_back(textBase); }
    void Quit(int exitCode) override { quits.push_back(exitCode); }
    void ShowWaitCursor(bool) override {}
    void HoldSession(bool held) override { sessionHeld = held; }

    // The result text with only Close to press, and the session free to end again.
    bool ShowsFailure() const {
        return status == text::kUpdateFailed && !progressOpen && windowEnabled && !startEnabled && closeEnabled &&
               closeIsClose && !sessionHeld;
    }
    bool ShowsSuccess() const {
        return status == text::kUpdated && !progressOpen && windowEnabled && !startEnabled && closeEnabled &&
               closeIsClose && !sessionHeld;
    }

    test_support::MessageRecorder progress;
    int status = 0;
    bool windowEnabled = true;
    bool startEnabled = false;
    bool closeEnabled = true;
    bool closeIsClose = false;
    bool progressOpen = false;
    bool sessionHeld = false;
    std::vector<int> results;
    std::vector<int> errors;
    std::vector<int> quits;
};

}  // namespace corvale::reliability
