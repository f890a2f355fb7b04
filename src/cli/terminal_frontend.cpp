#include "cli/terminal_frontend.h"

#include <istream>
#include <ostream>

#include "app/texts.h"
#include "cli/prompt.h"
#include "cli/utf8.h"

namespace corvale::cli {

namespace {

constexpr int kProgressWarning = 4002;
constexpr int kNoUpdateQuestion = 4003;
constexpr int kUpdatingText = 4004;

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
        if (startEnabled_ && (deviceState_ == 1 || deviceState_ == 2)) return true;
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

std::optional<int> TerminalFrontend::RunUpdate() {
    result_.reset();
    controller_.OnStart();
    if (controller_.Phase() != DialogPhase::Updating) return std::nullopt;
    while (!result_ && !quitCode_) Pump(std::chrono::milliseconds(1000));
    return result_;
}

void TerminalFrontend::SetStatusText(int textBase) {
    if (textBase == lastStatus_) return;
    lastStatus_ = textBase;
    // "Updating..." heads the progress display; the result line comes with ShowResult.
    if (textBase == kUpdatingText || textBase == 4005 || textBase == 4006) return;
    out_ << ForTerminal(Text(textBase)) << std::endl;
}

void TerminalFrontend::EnableStart(bool enabled) { startEnabled_ = enabled; }

void TerminalFrontend::ShowPackageVersions() {}

void TerminalFrontend::ShowDeviceVersion(bool clear) {
    if (clear || controller_.Phase() == DialogPhase::Updating) return;
    PrintVersions();
}

void TerminalFrontend::PrintVersions() {
    auto device = controller_.DeviceCell();
    auto package = controller_.PackageCellTexts();
    if (!device || package.empty()) return;
    out_ << ForTerminal(Text(605)) << ": " << ToUtf8(*device) << "    " << ForTerminal(Text(606)) << ": "
         << ToUtf8(package.front()) << std::endl;
}

MessageTarget* TerminalFrontend::OpenProgress() {
    out_ << Text(kUpdatingText) << '\n' << Text(kProgressWarning) << std::endl;
    progressOpen_ = true;
    progress_.Show(0);
    return &queue_;
}

void TerminalFrontend::CloseProgress() {
    if (!progressOpen_) return;
    progressOpen_ = false;
    progress_.Finish();
}

void TerminalFrontend::ShowResult(int result) {
    result_ = result;
    out_ << ForTerminal(Text(result == 0 ? 4005 : 4006)) << std::endl;
}

bool TerminalFrontend::AskNoUpdate() {
    if (!options_.interactive) return options_.startWhenCurrent;
    return AskYesNo(in_, out_, ForTerminal(Text(kNoUpdateQuestion)));
}

void TerminalFrontend::ShowErrorBox(int textBase) { err_ << ForTerminal(Text(textBase)) << std::endl; }

void TerminalFrontend::Quit(int exitCode) { quitCode_ = exitCode; }

void TerminalFrontend::ShowWaitCursor(bool) {}

}  // namespace corvale::cli
