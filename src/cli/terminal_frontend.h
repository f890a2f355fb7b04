#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

#include "cli/message_queue.h"
#include "cli/progress_bar.h"
#include "workflow/controller_view.h"
#include "workflow/update_controller.h"

// The terminal's face of the update controller: it draws the controller's state as lines of
// text, answers its questions from the user (or from the command line's choices), and runs
// the message loop that hands the worker threads' messages back to the controller.
namespace corvale::cli {

struct FrontendOptions {
    bool interactive = false;   // questions go to the user; otherwise the answers below
    bool startWhenCurrent = false;  // the answer to "No update needed. Start update?"
    bool terminal = false;      // output is a terminal: the progress bar redraws in place
};

class TerminalFrontend final : public ControllerView {
public:
    TerminalFrontend(std::istream& in, std::ostream& out, std::ostream& err, FrontendOptions options);
    ~TerminalFrontend() override;

    UpdateController& Controller() { return controller_; }

    // Loads the package and starts the watcher; false (after an error line) when either fails.
    bool Start(const std::vector<std::uint8_t>& package);
    // Runs the message loop until the device is present and its versions are read (true), or
    // until `timeout` passes with no device (false; none: wait for ever).
    bool WaitForDevice(std::optional<std::chrono::milliseconds> timeout);
    // The state the watcher reported last (-1 before its first poll).
    int DeviceState() const { return deviceState_; }
    // Starts the update and runs the message loop until its result: the update's result code,
    // or nullopt when it did not start (declined at the no-update question, or a start error).
    std::optional<int> RunUpdate();
    // The exit code the controller asked for, if it quit.
    std::optional<int> QuitCode() const { return quitCode_; }

    // True once the update thread runs and until its result arrived.
    bool UpdateRunning() const { return controller_.Phase() == DialogPhase::Updating; }

    // ControllerView
    void SetStatusText(int textBase) override;
    void EnableStart(bool enabled) override;
    void ShowPackageVersions() override;
    void ShowDeviceVersion(bool clear) override;
    MessageTarget* OpenProgress() override;
    void CloseProgress() override;
    void ShowResult(int result) override;
    bool AskNoUpdate() override;
    void ShowErrorBox(int textBase) override;
    void Quit(int exitCode) override;
    void ShowWaitCursor(bool waiting) override;

private:
    // Takes one message (waiting up to `timeout`) and hands it on; false when none came.
    bool Pump(std::chrono::milliseconds timeout);
    void PrintVersions();

    std::istream& in_;
    std::ostream& out_;
    std::ostream& err_;
    FrontendOptions options_;
    MessageQueue queue_;
    ProgressBar progress_;
    bool progressOpen_ = false;
    bool startEnabled_ = false;
    int deviceState_ = -1;
    int lastStatus_ = 0;
    std::optional<int> result_;
    std::optional<int> quitCode_;
    // Last in the members: its threads are stopped before anything above goes away.
    UpdateController controller_;
};

}  // namespace corvale::cli
