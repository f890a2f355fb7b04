#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/failure_cause.h"
#include "cli/message_queue.h"
#include "cli/prompt.h"
#include "cli/progress_bar.h"
#include "cli/session_inhibitor.h"
#include "cli/step_log.h"
#include "cli/wording.h"
#include "package/checked_package.h"
#include "workflow/controller_view.h"
#include "workflow/update_controller.h"

// The terminal's face of the update controller: it draws the controller's state as lines of
// text, answers its questions from the user (or from the command line's choices), and runs
// the message loop that hands the worker threads' messages back to the controller.
namespace corvale::cli {

// How an update ended: the update thread's result code and, after a successful write, whether
// the device came back in normal mode on the package's versions.
struct UpdateOutcome {
    int result = 0;
    bool confirmed = false;
    std::string problem;  // why it is not confirmed, in plain English words
    std::string nextStep;  // after a failure, what the user does next, in plain English words
    FailureCause cause;   // where and why the update thread failed (result not 0)
    VersionTexts before;  // the device's versions when the update started
    std::optional<VersionTexts> after;  // read again once the device came back
};

struct FrontendOptions {
    bool interactive = false;   // questions go to the user; otherwise the answers below
    bool startWhenCurrent = false;  // the answer to "No update needed. Start update?"
    bool terminal = false;      // output is a terminal: the progress bar redraws in place
    StepLog* log = nullptr;     // --verbose: each step with its time
    int columns = 0;            // the terminal's width; 0 unknown
    HidBackend* backend = nullptr;  // where the device is reached; null: the process-wide one
    Clock* clock = nullptr;         // what the update waits on; null: the process-wide one
};

class TerminalFrontend final : public ControllerView {
public:
    TerminalFrontend(std::istream& in, std::ostream& out, std::ostream& err, FrontendOptions options);
    ~TerminalFrontend() override;

    UpdateController& Controller() { return controller_; }

    // Hands the package to the controller and starts the watcher; false (after an error line)
    // when the package is refused or the watcher fails.
    bool Start(CheckedPackage package);
    // Runs the message loop until the device is present and its versions are read, or found
    // busy (another program updates it: Controller().DeviceBusy()) (true), or until `timeout`
    // passes with no device (false; none: wait for ever). The watcher's first
    // look is always waited for, so a timeout of 0 finds a device that is there.
    bool WaitForDevice(std::optional<std::chrono::milliseconds> timeout);
    // The state the watcher reported last (-1 before its first poll).
    int DeviceState() const { return deviceState_; }
    // Starts the update and runs the message loop until its result, which the controller
    // confirms after a successful write from the device's versions in normal mode. Then prints
    // the result, and after a failure the next step. Nullopt when the
    // update did not start (declined at the no-update question, or a start error). The
    // protected stretch lasts beyond it, until EndUpdate.
    std::optional<UpdateOutcome> RunUpdate();
    // From the update's start until here, nothing stops the program and the system stays
    // awake: called once the update's result is out (after RunUpdate, and by the destructor).
    void EndUpdate();
    // Whether the user answered the no-update question; EndOfInput when the input ended.
    std::optional<Answer> NoUpdateAnswer() const { return noUpdateAnswer_; }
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
    void HoldSession(bool held) override;

private:
    // Takes one message (waiting up to `timeout`) and hands it on; false when none came.
    bool Pump(std::chrono::milliseconds timeout);
    void PrintVersions();
    // Draws the progress line: the phase, the image, bytes written and the time left.
    void ShowProgress(unsigned percent);
    void Log(const std::string& event, nlohmann::json fields, const std::string& text);
    // Follows the update thread's stage and image for the step log and for the failure cause.
    void FollowUpdate();
    std::string VersionList() const;

    std::istream& in_;
    std::ostream& out_;
    std::ostream& err_;
    FrontendOptions options_;
    MessageQueue queue_;
    ProgressBar progress_;
    bool progressOpen_ = false;
    int deviceState_ = -1;
    bool versionsRead_ = false;  // the controller has read the present device's versions
    SessionInhibitor inhibitor_;
    bool protected_ = false;  // the update's protected stretch is on
    std::optional<int> result_;
    std::optional<Answer> noUpdateAnswer_;
    std::vector<std::string> jobMarks_;  // the marks of the update's images, in job order
    UpdateState updateState_;
    std::uint32_t loggedImage_ = 0;
    int lastPercent_ = -1;
    std::vector<std::uint32_t> jobSizes_;  // the sizes of the update's images, in job order
    std::array<std::uint32_t, kSlotCount> slotSizes_{};
    std::chrono::steady_clock::time_point updateStart_;
    std::optional<std::chrono::steady_clock::time_point> writingStart_;
    std::optional<int> quitCode_;
    // Last in the members: its threads are stopped before anything above goes away.
    UpdateController controller_;
};

}  // namespace corvale::cli
