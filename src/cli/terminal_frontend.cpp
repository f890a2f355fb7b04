#include "cli/terminal_frontend.h"

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <istream>
#include <ostream>

#include "base/clock.h"
#include "base/result_codes.h"
#include "cli/interrupt_guard.h"
#include "cli/prompt.h"
#include "cli/status_report.h"
#include "cli/text_wrap.h"
#include "cli/utf8.h"
#include "cli/version_comparison.h"
#include "cli/wording.h"
#include "package/image_format.h"
#include "package/version_text.h"
#include "texts/text_ids.h"
#include "texts/texts.h"
#include "workflow/update_messages.h"

namespace corvale::cli {

namespace {

const char* StateName(int state) { return state == kDeviceSeveral ? "several" : ModeName(state); }

// The table's texts carry Windows line breaks and button mnemonics.
std::string ForTerminal(std::string text) {
    std::string out;
    for (char c : text) {
        if (c != '\r') out += c;
    }
    return out;
}

}  // namespace

TerminalFrontend::TerminalFrontend(std::istream& in, std::ostream& out, std::ostream& err, FrontendOptions options)
    : in_(in), out_(out), err_(err), options_(options), progress_(out, options.terminal, options.columns), controller_(*this, &queue_, options.backend, options.clock) {}

// Teardown comes first so that the protection against interruption is lifted only after the
// controller has been shut down.
TerminalFrontend::~TerminalFrontend() {
    controller_.Teardown();
    EndUpdate();
}

bool TerminalFrontend::Start(CheckedPackage package) {
    // The sizes are copied here because the package is moved into the controller below; RunUpdate
    // needs them later for the time left.
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) slotSizes_[slot] = package.Slots()[slot].size;
    controller_.BeginStartup();
    return controller_.FinishStartup(std::move(package));
}

bool TerminalFrontend::Pump(std::chrono::milliseconds timeout) {
    Message message;
    if (!queue_.Take(message, timeout)) {
        // A quiet queue still gives a look at the update thread, so stages are logged even when no
        // message announces them.
        if (UpdateRunning()) FollowUpdate();
        return false;
    }
    switch (message.message) {
    case WM_DEVICE_STATE:
        deviceState_ = static_cast<int>(message.wParam);
        Log("device", {{"mode", StateName(deviceState_)}},
            deviceState_ == 0 ? Text(text::kStepNoDevice)
                              : Text(text::kStepDevicePresent,
                                     {Text(deviceState_ == kDeviceUpdate ? text::kUpdateMode : text::kNormalMode)}));
        controller_.OnDeviceState(static_cast<corvale::DeviceState>(deviceState_));
        break;
    case WM_UPDATE_PROGRESS:
        if (progressOpen_) ShowProgress(static_cast<unsigned>(message.wParam));
        // Several messages may carry the same percentage; the log gets one event per change, while
        // the bar is redrawn each time.
        if (progressOpen_ && static_cast<int>(message.wParam) != lastPercent_) {
            lastPercent_ = static_cast<int>(message.wParam);
            Log("progress", {{"percent", lastPercent_}}, "");
        }
        break;
    case WM_UPDATE_DONE:
        // The last look comes before the controller hears of the result: once it leaves the
        // Updating phase, the check at the end of Pump no longer follows, and RunUpdate builds the
        // failure cause from the state stored here.
        FollowUpdate();
        // The detour through the signed pointer-sized type keeps a negative result code negative.
        controller_.OnUpdateDone(static_cast<int>(static_cast<std::intptr_t>(message.wParam)));
        break;
    default:
        break;  // device notifications need nothing here
    }
    if (UpdateRunning()) FollowUpdate();
    return true;
}

void TerminalFrontend::Log(const std::string& event, nlohmann::json fields, const std::string& text) {
    if (options_.log != nullptr) options_.log->Step(event, std::move(fields), text);
}

// Compares the update thread's stage and image with those of the previous look and logs what lies
// between. The comparisons rely on UpdateStage's values being in the order the update passes
// through them. At the end the current values become the previous ones, so each step is logged
// once per run.
void TerminalFrontend::FollowUpdate() {
    CFirmUpdater& updater = controller_.Updater();
    const UpdateStage stage = updater.stage.load();
    const std::uint32_t image = updater.currentImage.load();
    const UpdateStage previous = updateState_.stage;
    // An index past the job's images gives an empty mark instead of reading beyond the vector.
    auto markOf = [this](std::uint32_t index) { return index < jobMarks_.size() ? jobMarks_[index] : std::string(); };
    auto written = [this](const std::string& written) {
        Log("image", {{"image", written}, {"state", "written"}}, Text(text::kStepImageWritten, {written}));
    };
    auto started = [this](const std::string& started) {
        Log("image", {{"image", started}, {"state", "start"}}, Text(text::kStepImageStart, {started}));
    };
    // The update thread may pass several steps between two looks: each is told in order.
    if (stage == UpdateStage::WaitForUpdateMode && previous < UpdateStage::WaitForUpdateMode) {
        // This wait is told only when a look catches the stage itself; the steps below use >= and
        // are told late if they were passed over.
        Log("phase", {{"phase", "waiting for the device"}}, Text(text::kStepWaitingForUpdateMode));
    }
    if (stage >= UpdateStage::WaitingProgress && previous < UpdateStage::WaitingProgress) {
        Log("phase", {{"phase", "device ready"}}, Text(text::kStepDeviceReady));
    }
    // Images are told while writing and once more as the stage moves past it, never after.
    if (stage >= UpdateStage::Writing && previous <= UpdateStage::Writing) {
        // With three images, suppose the last look saw image 0 being written and this one sees
        // image 2. Image 0 gets only "written", image 1 gets "start" and "written", and image 2
        // gets "start". When the stage then moves past Writing, `last` becomes 3 and image 2 gets
        // its "written".
        const std::uint32_t first = previous == UpdateStage::Writing ? loggedImage_ : 0;
        const bool wasWriting = previous == UpdateStage::Writing;
        const std::uint32_t last = stage == UpdateStage::Writing ? image : static_cast<std::uint32_t>(jobMarks_.size());
        for (std::uint32_t index = first; index <= last && index < jobMarks_.size(); ++index) {
            // The first image was already announced at the previous look if that look was in the
            // writing stage too.
            if (index != first || !wasWriting) started(markOf(index));
            if (index < last) written(markOf(index));
        }
    }
    if (stage >= UpdateStage::SwitchBack && previous < UpdateStage::SwitchBack) {
        Log("phase", {{"phase", "switch back"}}, Text(text::kStepSwitchingBack));
    }
    if (stage == UpdateStage::Done && previous != UpdateStage::Done) {
        Log("phase", {{"phase", "switched back"}}, Text(text::kStepSwitchedBack));
    }
    const std::string mark = markOf(image);
    loggedImage_ = image;
    updateState_.stage = stage;
    updateState_.mark = mark;
    // Kept with the stage and mark because CauseOf explains a failure from this copy, not from the
    // updater.
    updateState_.stopPhase = updater.stopPhase.load();
    updateState_.stopOffset = updater.stopOffset.load();
}

// Also returns false when the controller quits, so false alone does not mean that the time ran
// out; QuitCode tells the two apart.
bool TerminalFrontend::WaitForDevice(std::optional<std::chrono::milliseconds> timeout) {
    const auto start = std::chrono::steady_clock::now();
    auto deadline = start + timeout.value_or(std::chrono::milliseconds(0));
    // The watcher reports its first look at once; until it has, the time has not begun.
    const auto firstLookLimit = start + std::chrono::seconds(5);
    while (!quitCode_) {
        if (controller_.CanStart()) {
            if (controller_.Connection().isReady.load() != 0) return true;
            // Listed but not opened (no access, or another program holds it exclusively): the
            // watcher judges without opening, so the open is tried again at its next look.
            controller_.Watcher().ReportAgain();
        }
        // Another program is updating it: waiting would only hold this one up.
        if (controller_.DeviceBusy()) return true;
        // At most a second passes between checks, even without a timeout or a message.
        auto wait = std::chrono::milliseconds(1000);
        if (timeout && deviceState_ == -1 && std::chrono::steady_clock::now() < firstLookLimit) {
            // Moves only a deadline that has already passed. With a timeout of 0 it keeps step
            // with the clock until the first look; with 10 seconds it still lies 10 seconds after
            // the start. After five seconds without a look it stops moving and the wait can end.
            deadline = std::max(deadline, std::chrono::steady_clock::now());
        } else if (timeout) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            wait = std::min(wait, left);
        }
        Pump(wait);
    }
    return false;
}

std::optional<UpdateOutcome> TerminalFrontend::RunUpdate() {
    result_.reset();
    jobMarks_.clear();
    jobSizes_.clear();
    const SlotsPresent present = controller_.PackageSlotsPresent();
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (!present[slot]) continue;
        jobMarks_.emplace_back(kImageKinds[slot].mark);
        jobSizes_.push_back(slotSizes_[slot]);
    }
    updateStart_ = std::chrono::steady_clock::now();
    writingStart_.reset();
    updateState_ = UpdateState{};
    loggedImage_ = 0;
    const VersionTexts before = controller_.DeviceVersions();
    const bool switching = deviceState_ == kDeviceNormal;
    controller_.OnStart();
    if (controller_.Phase() != DialogPhase::Updating) return std::nullopt;
    // The switch is over before the next message: it is told here rather than seen.
    if (switching) {
        Log("phase", {{"phase", "mode switch"}}, Text(text::kStepModeSwitch));
        updateState_.stage = UpdateStage::ModeSwitch;
    }
    while (!result_ && !quitCode_) Pump(std::chrono::milliseconds(1000));
    if (!result_) return std::nullopt;
    UpdateOutcome outcome;
    outcome.before = before;
    // The update thread wrote every image when the confirmation is what failed.
    outcome.result = *result_ == kNotConfirmed ? kOk : *result_;
    outcome.confirmed = *result_ == kOk;
    // The outcome speaks English to scripts; the terminal's lines speak the user's language.
    if (outcome.result != kOk) outcome.cause = CauseOf(outcome.result, updateState_, kLanguageEnglish);
    const UpdateEnding& ending = controller_.Ending();
    std::vector<std::string> values;
    for (const std::wstring& value : ending.problemValues) values.push_back(ToUtf8(value));
    const Wording problem{ending.problemText, values};
    const Wording nextStep{ending.nextStepText};
    outcome.problem = problem.English();
    outcome.nextStep = nextStep.English();
    if (versionsRead_) outcome.after = controller_.DeviceVersions();
    if (outcome.confirmed) {
        Log("confirmed", {{"versions", VersionsJson(controller_.DeviceVersions(), controller_.PackageSlotsPresent())}},
            Text(text::kStepConfirmed, {VersionList()}));
    }
    out_ << ForTerminal(Text(controller_.StatusTextId())) << std::endl;
    // What goes wrong is said on standard error and kept in the --log file.
    auto tell = [this](const std::string& line, const std::string& shown) {
        err_ << shown << std::endl;
        if (options_.log != nullptr) options_.log->Record(line);
    };
    if (outcome.result != kOk) {
        const std::string line =
            Text(text::kErrorLine, {FormatCause(CauseOf(outcome.result, updateState_, CurrentLanguage()))});
        tell(line, line);
    }
    if (!problem.empty()) {
        const std::string line = Text(text::kErrorLine, {problem.Shown()});
        tell(line, line);
    }
    if (!nextStep.empty()) tell(ForTerminal(nextStep.Shown()), WrapText(ForTerminal(nextStep.Shown()), options_.columns));
    return outcome;
}

void TerminalFrontend::SetStatusText(int textBase) {
    // "Updating..." heads the progress display; the result line comes with RunUpdate. There is
    // no Start button to press here: the program asks its own question.
    if (!controller_.StatusFollowsDevice() || textBase == text::kPressStart) return;
    out_ << WrapText(ForTerminal(Text(textBase)), options_.columns) << std::endl;
}

// Whether an update may start is the controller's CanStart().
void TerminalFrontend::EnableStart(bool) {}

void TerminalFrontend::ShowPackageVersions() {}

void TerminalFrontend::ShowDeviceVersion(bool clear) {
    // Both conditions count: a call to clear, or a connection that is not ready, marks the
    // versions as unread, and RunUpdate then leaves `after` empty.
    versionsRead_ = !clear && controller_.Connection().isReady.load() != 0;
    if (versionsRead_) {
        Log("versions", {{"versions", VersionsJson(controller_.DeviceVersions(), controller_.PackageSlotsPresent())}},
            Text(text::kStepVersionsRead, {VersionList()}));
    }
    const DialogPhase phase = controller_.Phase();
    // Versions read in other phases, such as during an update, go to the log but do not print the
    // comparison again.
    if (!versionsRead_ || (phase != DialogPhase::Starting && phase != DialogPhase::Ready)) return;
    PrintVersions();
}

// Joins mark and version of the present slots, as in "UAMC 3.12, FWUP 3.12".
std::string TerminalFrontend::VersionList() const {
    const VersionTexts& device = controller_.DeviceVersions();
    const SlotsPresent present = controller_.PackageSlotsPresent();
    std::string list;
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (!present[slot]) continue;
        if (!list.empty()) list += ", ";
        list.append(kImageKinds[slot].mark).append(" ").append(ToUtf8(device[slot]));
    }
    return list;
}

void TerminalFrontend::ShowProgress(unsigned percent) {
    using namespace std::chrono;
    const CFirmUpdater& updater = controller_.Updater();
    const UpdateStage stage = updater.stage.load();
    const auto now = steady_clock::now();
    if (stage < UpdateStage::Writing) {
        const auto waited = duration_cast<seconds>(now - updateStart_).count();
        // The device is there in update mode during the wait before the writes: a label that
        // spoke of waiting for it would invite unplugging it.
        const int phase = stage == UpdateStage::WaitingProgress ? text::kPhasePreparing : text::kPhaseWaiting;
        progress_.Show(percent, Text(phase), Text(text::kSeconds, {std::to_string(waited)}));
        return;
    }
    if (!writingStart_) writingStart_ = now;
    // The bytes the device accepted, as the update thread published them last (never behind
    // this message's percentage).
    const UpdateProgress published = controller_.Progress();
    const std::uint32_t image = published.image;
    const std::uint64_t size = published.imageSize;
    const std::uint64_t bytes = std::min<std::uint64_t>(published.bytesDone, size);
    std::uint64_t allBytes = 0;
    std::uint64_t doneBytes = bytes;
    for (std::size_t i = 0; i < jobSizes_.size(); ++i) {
        allBytes += jobSizes_[i];
        if (i < image) doneBytes += jobSizes_[i];
    }
    std::string detail = Text(text::kBytesOf, {std::to_string(bytes), std::to_string(size)});
    const auto elapsed = duration_cast<milliseconds>(now - *writingStart_).count();
    if (doneBytes > 0 && elapsed >= 1000 && doneBytes < allBytes) {
        const auto left = static_cast<long long>(static_cast<double>(elapsed) * static_cast<double>(allBytes - doneBytes) /
                                                 static_cast<double>(doneBytes) / 1000.0);
        std::ostringstream timeLeft;
        timeLeft << left / 60 << ':' << std::setw(2) << std::setfill('0') << left % 60;
        detail += ", ";
        detail += Text(text::kTimeLeft, {timeLeft.str()});
    }
    progress_.Show(std::max(percent, published.percent),
                   Text(text::kWritingImage, {image < jobMarks_.size() ? jobMarks_[image] : std::string()}), detail);
}

void TerminalFrontend::PrintVersions() {
    auto device = controller_.DeviceCell();
    auto package = controller_.PackageCellTexts();
    if (!device || package.empty()) return;
    out_ << ForTerminal(Text(text::kCurrentVersion)) << ": " << ToUtf8(*device) << "    " << ForTerminal(Text(text::kUpdatedVersion)) << ": "
         << ToUtf8(package.front()) << std::endl;
    out_ << ImagePairs(controller_.DeviceVersions(), controller_.PackageVersions(), controller_.PackageSlotsPresent())
         << std::flush;
}

// Returns the queue that Pump reads, so progress posted there is drawn by the thread running the
// message loop.
MessageTarget* TerminalFrontend::OpenProgress() {
    out_ << WrapText(Text(text::kUpdating), options_.columns) << '\n'
         << WrapText(Text(text::kDoNotDisconnect), options_.columns) << std::endl;
    progressOpen_ = true;
    ShowProgress(0);
    return &queue_;
}

void TerminalFrontend::CloseProgress() {
    if (!progressOpen_) return;
    // Progress messages still in the queue are dropped from here on, since Pump checks this flag;
    // a late one would redraw the finished bar.
    progressOpen_ = false;
    progress_.Finish();
}

// The result text waits until RunUpdate has confirmed the device's versions.
void TerminalFrontend::ShowResult(int result) { result_ = result; }

bool TerminalFrontend::AskNoUpdate() {
    // Without a user the command line's choice decides and `noUpdateAnswer_` stays empty, so
    // NoUpdateAnswer reports only real replies.
    if (!options_.interactive) return options_.startWhenCurrent;
    out_ << Text(text::kSentence, {NoUpdateReason(controller_.DeviceVersions(), controller_.PackageVersions(),
                                                  controller_.PackageSlotsPresent(), CurrentLanguage())})
         << "\n";
    noUpdateAnswer_ = AskYesNo(in_, out_, ForTerminal(Text(text::kNoUpdateNeeded)));
    // Anything but a clear yes declines, including the end of the input.
    return *noUpdateAnswer_ == Answer::Yes;
}

void TerminalFrontend::ShowErrorBox(int textBase) { err_ << ForTerminal(Text(textBase)) << std::endl; }

// Only records the code: the loops in WaitForDevice and RunUpdate see it and return, and the
// caller ends the program.
void TerminalFrontend::Quit(int exitCode) { quitCode_ = exitCode; }

void TerminalFrontend::ShowWaitCursor(bool) {}

// The controller lets go when the update thread's result arrives; the terminal holds on until
// the update's own result is out (EndUpdate): the device is still restarting and being
// confirmed until then, and a cancel would lose the result.
void TerminalFrontend::HoldSession(bool held) {
    if (!held || protected_) return;
    protected_ = true;
    EnterProtectedUpdate();
    inhibitor_.Hold(ForTerminal(Text(text::kDoNotDisconnect)));
}

// Undoes HoldSession in reverse order. The flag makes a second call do nothing, so the destructor
// can call it after the caller already has.
void TerminalFrontend::EndUpdate() {
    if (!protected_) return;
    protected_ = false;
    inhibitor_.Release();
    LeaveProtectedUpdate();
}

}  // namespace corvale::cli
