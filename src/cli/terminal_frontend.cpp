#include "cli/terminal_frontend.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include "texts/text_ids.h"
#include "texts/texts.h"
#include "cli/interrupt_guard.h"
#include "cli/prompt.h"
#include "cli/utf8.h"
#include "base/clock.h"
#include "package/image_format.h"
#include "package/version_text.h"
#include "workflow/update_messages.h"

namespace corvale::cli {

namespace {


std::string Text(int base) { return ToUtf8(LoadText(base)); }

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
    : in_(in), out_(out), err_(err), options_(options), progress_(out, options.terminal), controller_(*this, &queue_) {}

TerminalFrontend::~TerminalFrontend() { controller_.Teardown(); }

bool TerminalFrontend::Start(const std::vector<std::uint8_t>& package) {
    controller_.BeginStartup();
    return controller_.FinishStartup(package.data(), package.size());
}

bool TerminalFrontend::Pump(std::chrono::milliseconds timeout) {
    Message message;
    if (!queue_.Take(message, timeout)) return false;
    switch (message.message) {
    case WM_DEVICE_STATE:
        deviceState_ = static_cast<int>(message.wParam);
        controller_.OnDeviceState(static_cast<corvale::DeviceState>(deviceState_));
        break;
    case WM_UPDATE_PROGRESS:
        if (progressOpen_) progress_.Show(static_cast<unsigned>(message.wParam));
        break;
    case WM_UPDATE_DONE:
        controller_.OnUpdateDone(static_cast<int>(static_cast<std::intptr_t>(message.wParam)));
        break;
    default:
        break;  // device notifications need nothing here
    }
    return true;
}

bool TerminalFrontend::WaitForDevice(std::optional<std::chrono::milliseconds> timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    while (!quitCode_) {
        if (controller_.CanStart()) return true;
        auto wait = std::chrono::milliseconds(1000);
        if (timeout) {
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
    controller_.OnStart();
    if (controller_.Phase() != DialogPhase::Updating) return std::nullopt;
    while (!result_ && !quitCode_) Pump(std::chrono::milliseconds(1000));
    if (!result_) return std::nullopt;
    UpdateOutcome outcome;
    outcome.result = *result_;
    outcome.confirmed = outcome.result == 0 && ConfirmUpdate(outcome.problem);
    // A reported success counts only once the device shows the package's versions.
    const int resultText = outcome.result == 0 && !outcome.confirmed ? text::kUpdateFailed : controller_.StatusTextId();
    out_ << ForTerminal(Text(resultText)) << std::endl;
    if (!outcome.problem.empty()) err_ << outcome.problem << std::endl;
    return outcome;
}

bool TerminalFrontend::ConfirmUpdate(std::string& problem) {
    // As long as the update thread waits for the device to come back in update mode.
    const std::uint32_t limitMs = CFirmUpdater::kFirstWaitSleeps * CFirmUpdater::kPollIntervalMs;
    const auto deadline = std::chrono::steady_clock::now() + CurrentClock().WaitDuration(limitMs);
    while (!(deviceState_ == kDeviceNormal && versionsRead_) && !quitCode_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            problem = "The device did not come back in normal mode within " + std::to_string(limitMs / 1000) +
                      " s after the update.";
            return false;
        }
        Pump(std::min(left, std::chrono::milliseconds(1000)));
    }
    const VersionTexts device = controller_.DeviceVersions();
    const VersionTexts package = controller_.PackageVersions();
    const SlotsPresent present = controller_.PackageSlotsPresent();
    std::string reported;
    std::string expected;
    bool equal = true;
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (!present[slot]) continue;
        const std::string mark(kImageKinds[slot].mark);
        reported += (reported.empty() ? "" : ", ") + mark + " " + ToUtf8(device[slot]);
        expected += (expected.empty() ? "" : ", ") + mark + " " + ToUtf8(package[slot]);
        equal = equal && VersionTextToNumber(std::wstring_view(device[slot])) ==
                             VersionTextToNumber(std::wstring_view(package[slot]));
    }
    if (equal) return true;
    problem = "After the update the device reports " + reported + "; the package holds " + expected + ".";
    return false;
}

void TerminalFrontend::SetStatusText(int textBase) {
    // "Updating..." heads the progress display; the result line comes with RunUpdate.
    if (!controller_.StatusFollowsDevice()) return;
    out_ << ForTerminal(Text(textBase)) << std::endl;
}

// Whether an update may start is the controller's CanStart().
void TerminalFrontend::EnableStart(bool) {}

void TerminalFrontend::ShowPackageVersions() {}

void TerminalFrontend::ShowDeviceVersion(bool clear) {
    versionsRead_ = !clear && controller_.Connection().isReady.load() != 0;
    const DialogPhase phase = controller_.Phase();
    if (!versionsRead_ || (phase != DialogPhase::Starting && phase != DialogPhase::Ready)) return;
    PrintVersions();
}

void TerminalFrontend::PrintVersions() {
    auto device = controller_.DeviceCell();
    auto package = controller_.PackageCellTexts();
    if (!device || package.empty()) return;
    out_ << ForTerminal(Text(text::kCurrentVersion)) << ": " << ToUtf8(*device) << "    " << ForTerminal(Text(text::kUpdatedVersion)) << ": "
         << ToUtf8(package.front()) << std::endl;
}

MessageTarget* TerminalFrontend::OpenProgress() {
    out_ << Text(text::kUpdating) << '\n' << Text(text::kDoNotDisconnect) << std::endl;
    progressOpen_ = true;
    progress_.Show(0);
    return &queue_;
}

void TerminalFrontend::CloseProgress() {
    if (!progressOpen_) return;
    progressOpen_ = false;
    progress_.Finish();
}

// The result text waits until RunUpdate has confirmed the device's versions.
void TerminalFrontend::ShowResult(int result) { result_ = result; }

bool TerminalFrontend::AskNoUpdate() {
    if (!options_.interactive) return options_.startWhenCurrent;
    return AskYesNo(in_, out_, ForTerminal(Text(text::kNoUpdateNeeded)));
}

void TerminalFrontend::ShowErrorBox(int textBase) { err_ << ForTerminal(Text(textBase)) << std::endl; }

void TerminalFrontend::Quit(int exitCode) { quitCode_ = exitCode; }

void TerminalFrontend::ShowWaitCursor(bool) {}

void TerminalFrontend::HoldSession(bool held) {
    if (held) {
        EnterProtectedUpdate();
        inhibitor_.Hold(ForTerminal(Text(text::kDoNotDisconnect)));
    } else {
        inhibitor_.Release();
        LeaveProtectedUpdate();
    }
}

}  // namespace corvale::cli
