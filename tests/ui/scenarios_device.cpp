// Scenarios with the virtual Corvale served through Wine's HID stack by the Wine harness,
// which also takes plug and unplug commands on its command port. The device starts with
// every component at 3.12; the built-in package carries 3.14 in slots 1 and 2.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/hid/device_lock.h"
#include "long_path_drop.h"
#include "scenario_steps.h"
#include "scenarios.h"
#include "tests/wine/harness_client.h"
#include "tests/wine/terminal_program.h"

namespace corvale::uitest {

namespace {

using wine::HarnessClient;

constexpr auto kUpdateTime = 300s;

HWND KeyTarget(HWND dialog) {
    HWND focus = FocusOf(dialog);
    return focus != nullptr ? focus : dialog;
}

int ProgressPosition(HWND progress) {
    DWORD_PTR position = 0;
    HWND bar = GetDlgItem(progress, kProgressBar);
    if (bar == nullptr ||
        !SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, kAnswerTimeoutMs, &position)) {
        return -1;
    }
    return static_cast<int>(position);
}

bool HarnessReady(Scenario& s, HarnessClient& harness) {
    return s.Check(harness.Connected(), "the harness's command port answers");
}

// The main window once the served device has been found: status 4000 in red, Start enabled,
// the device's version beside the package's.
bool ExpectDeviceReady(Scenario& s, HWND main, const wchar_t* deviceVersion) {
    if (!ExpectStatus(s, main, 4000)) return false;
    s.Check(WaitUntil([&] { return ItemEnabled(main, kStartButton); }, kReactTime),
            "Start is enabled with the device present");
    s.Check(StatusTurnsRed(main), "status 4000 is red");
    s.Check(RedTextIsBold(GetDlgItem(main, kStatusLine)), "status 4000 is bold");
    WaitUntil([&] { return ItemText(main, kDeviceCell) == deviceVersion; }, kReactTime);
    s.CheckText(ItemText(main, kDeviceCell), deviceVersion, "the device's version");
    s.CheckText(ItemText(main, kPackageCell), L"3.14", "the package's version");
    return !s.Failed();
}

// The progress window of a running update: its texts, the inert main window, and a
// keyboard and close box that do nothing. Returns the progress window.
HWND ExpectUpdateRunning(Scenario& s, Program& program, HWND main) {
    HWND progress = WaitForDialog(program.Pid(), DialogKind::Progress);
    if (!s.Check(progress != nullptr, "the progress window opens")) return nullptr;
    s.CheckText(Text(progress), s.T(505), "progress title");
    s.CheckText(ItemText(progress, kStatusLine), s.T(4002), "warning");
    s.Check(WaitUntil([&] { return RedPixelCount(GetDlgItem(progress, kStatusLine)) > 20; }, 2s),
            "the warning is red");
    s.Check(RedTextIsBold(GetDlgItem(progress, kStatusLine)), "the warning is bold");
    RECT placed{};
    GetWindowRect(progress, &placed);
    s.Check(InsideOf(placed, WorkAreaOf(progress)), "the progress window is wholly on the screen");
    s.Check(!IsWindowEnabled(main) && !ItemEnabled(main, kStartButton) &&
                !ItemEnabled(main, kCloseButton),
            "the main window and its buttons are disabled during the update");
    ExpectStatus(s, main, 4004);
    PressKey(KeyTarget(progress), VK_ESCAPE);
    PressKey(KeyTarget(progress), VK_RETURN);
    PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    return progress;
}

// Starts the program on the device, which shows `deviceVersion`, and presses Start: the
// progress window, or null once a step did not come (recorded as failed). `main` is the main
// window, where it came.
HWND StartTheUpdate(Scenario& s, Program& program, HWND& main, const wchar_t* deviceVersion = L"3.12") {
    main = StartToMainWindow(s, program);
    if (main == nullptr || !ExpectDeviceReady(s, main, deviceVersion)) return nullptr;
    Click(main, kStartButton);
    return ExpectUpdateRunning(s, program, main);
}

// Waits for the update's end, following the bar; `onPosition` sees each new position. The
// last value stands only for the moment between the last image and the result, so the bar
// is read as often as the program answers.
template <typename OnPosition>
int FollowProgress(Scenario& s, Program& program, HWND progress, OnPosition onPosition) {
    int highest = 0;
    const auto deadline = std::chrono::steady_clock::now() + kUpdateTime;
    while (IsWindow(progress) && std::chrono::steady_clock::now() < deadline) {
        const int position = ProgressPosition(progress);
        if (position > highest) {
            highest = position;
            onPosition(position);
        }
        Sleep(1);
    }
    s.Check(!IsWindow(progress), "the update ends in time");
    s.Check(program.Running(), "the close box and the keys did not end the program");
    return highest;
}

// The main window after an update: status `statusBase`, only Close left, with the focus.
void ExpectResult(Scenario& s, HWND main, int statusBase) {
    ExpectStatus(s, main, statusBase);
    s.Check(WaitUntil([&] { return IsWindowEnabled(main); }, kReactTime),
            "the main window is enabled again");
    s.Check(!ItemEnabled(main, kStartButton), "Start is disabled after the update");
    s.CheckText(ItemText(main, kCloseButton), s.T(600), "the button now reads Close");
    s.Check(WaitUntil([&] { return FocusOf(main) == GetDlgItem(main, kCloseButton); }, kReactTime),
            "Close has the focus");
    s.Check(!ItemEnabled(main, kPackageCell), "the package's version is greyed");
    const bool alert = statusBase == 4006;
    s.Check(alert ? StatusTurnsRed(main)
                  : WaitUntil([&] { return RedPixelCount(GetDlgItem(main, kStatusLine)) == 0; }, 2s),
            alert ? "the failure is red" : "the success is in the normal colour");
    if (alert) s.Check(RedTextIsBold(GetDlgItem(main, kStatusLine)), "the failure is bold");
}

// Declining the agreement ends the program before anything talks to the device.
bool DeclineLeavesDeviceAlone(Scenario& s) {
    HarnessClient harness;
    if (!HarnessReady(s, harness)) return false;
    Program program;
    HWND agreement = StartToAgreement(s, program);
    if (agreement == nullptr) return false;
    Click(agreement, kCancelButton);
    ExpectExit(s, program, 2);
    const std::string status = harness.Send("status");
    s.Check(status.find("outputs=0") != std::string::npos, "no report was written to the device");
    if (s.Failed()) std::printf("device status: %s\n", status.c_str());
    return !s.Failed();
}

// The device leaves and comes back: 4001 with Start disabled while it is away, 4000 with
// Start enabled and its version shown within a poll of its return.
bool DeviceUnplugAndPlugIn(Scenario& s) {
    HarnessClient harness;
    if (!HarnessReady(s, harness)) return false;
    Program program;
    HWND main = StartToMainWindow(s, program);
    if (main == nullptr || !ExpectDeviceReady(s, main, L"3.12")) return false;
    s.Shot(L"main-device-ready");

    s.Check(harness.Ok("unplug"), "the device is unplugged");
    ExpectStatus(s, main, 4001);
    s.Check(WaitUntil([&] { return !ItemEnabled(main, kStartButton); }, kReactTime),
            "Start is disabled once the device has gone");
    s.Check(StatusTurnsRed(main), "status 4001 is red");
    s.Check(RedTextIsBold(GetDlgItem(main, kStatusLine)), "status 4001 is bold");
    s.CheckText(ItemText(main, kDeviceCell), L"", "the device's version is cleared");

    s.Check(harness.Ok("plug"), "the device is plugged in again");
    if (!ExpectDeviceReady(s, main, L"3.12")) return false;

    PressKey(KeyTarget(main), VK_ESCAPE);
    ExpectExit(s, program, 2);
    return !s.Failed();
}

bool UpdateSucceeds(Scenario& s) {
    HarnessClient harness;
    if (!HarnessReady(s, harness)) return false;
    Program program;
    HWND main = nullptr;
    HWND progress = StartTheUpdate(s, program, main);
    if (progress == nullptr) return false;
    // The bar holds its last value, 100, only between the last image and the result, which
    // can be too short to see from outside; everything before it is seen.
    bool shot = false;
    bool restartSeen = false;
    int lowest = 100;
    const int highest = FollowProgress(s, program, progress, [&](int position) {
        lowest = std::min(lowest, position);
        if (!shot && position >= 40) {
            shot = true;
            s.Shot(L"progress");
        }
        // Written and switched back: the success waits until the device shows it.
        if (position >= 100) {
            restartSeen = WaitUntil([&] { return !IsWindow(progress) || ItemText(main, kStatusLine) == s.T(4009); }, kReactTime) &&
                          IsWindow(progress);
        }
    });
    if (highest < 99) std::printf("highest position seen: %d\n", highest);
    s.Check(lowest <= 20, "the bar starts in the waiting period");
    s.Check(highest >= 99, "the bar rises to the end");
    s.Check(restartSeen, "the progress stays while the device restarts, with status 4009");
    ExpectResult(s, main, 4005);
    s.Shot(L"main-updated");

    // The device comes back in normal mode with the package's version.
    s.Check(WaitUntil([&] { return ItemText(main, kDeviceCell) == L"3.14"; }, 30s),
            "the device's cell shows the new version");
    s.Check(harness.Send("ask version 21") == "ok 3.14", "the device runs the new version");
    s.Check(!ItemEnabled(main, kStartButton), "Start stays disabled");

    Click(main, kCloseButton);
    ExpectExit(s, program, 2);
    return !s.Failed();
}

bool UpdateFails(Scenario& s) {
    HarnessClient harness;
    if (!HarnessReady(s, harness)) return false;
    Program program;
    HWND main = nullptr;
    HWND progress = StartTheUpdate(s, program, main);
    if (progress == nullptr) return false;
    // Past the waiting period (at most 10 with two images) the images are being written.
    bool unplugged = false;
    FollowProgress(s, program, progress, [&](int position) {
        if (!unplugged && position >= 15) unplugged = harness.Ok("unplug");
    });
    s.Check(unplugged, "the device was unplugged during the transfer");
    s.Check(ExpectNextStepBox(s, program, {4011}) == 4011, "the next step: connect the device and run again");
    ExpectResult(s, main, 4006);
    s.Shot(L"main-failed");

    // The title bar's close box ends the program once the update is over.
    PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    ExpectExit(s, program, 2);
    return !s.Failed();
}

// The machine slept during the transfer (the lid, the power button) and woke: Windows sends
// WM_POWERBROADCAST, and the device, reset with the machine, has left and comes back in update
// mode. The update ends as a failure with the next step, and Start then brings the device back.
bool ResumeDuringTheTransfer(Scenario& s) {
    HarnessClient harness;
    if (!HarnessReady(s, harness)) return false;
    Program program;
    HWND main = nullptr;
    HWND progress = StartTheUpdate(s, program, main);
    if (progress == nullptr) return false;
    bool unplugged = false;
    FollowProgress(s, program, progress, [&](int position) {
        if (unplugged || position < 15) return;
        unplugged = harness.Ok("unplug");
        PostMessageW(main, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    });
    s.Check(unplugged, "the device left during the transfer");
    s.Check(harness.Ok("plug"), "the device is back, in update mode");
    s.Check(ExpectNextStepBox(s, program, {4010, 4011}) != 0, "the failure names the next step");
    ExpectStatus(s, main, 4006);
    s.Check(WaitUntil([&] { return ItemEnabled(main, kStartButton); }, kReactTime),
            "Start is offered for the device left in update mode");
    s.Shot(L"main-failed-start-offered");

    Click(main, kStartButton);
    progress = ExpectUpdateRunning(s, program, main);
    if (progress == nullptr) return false;
    FollowProgress(s, program, progress, [](int) {});
    ExpectResult(s, main, 4005);
    s.Check(harness.Send("ask version 21") == "ok 3.14", "the device runs the new version");

    Click(main, kCloseButton);
    ExpectExit(s, program, 2);
    return !s.Failed();
}

// What Windows does to a program it is asked to end, without forcing it: `taskkill` (and Task
// Manager's "End task") posts WM_CLOSE to its windows. Exit code of taskkill; -1 when it
// could not be run.
int EndTaskFromOutside() {
    wchar_t commandLine[] = L"taskkill.exe /IM corvale-fwupdater.exe";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return -1;
    WaitForSingleObject(info.hProcess, kAnswerTimeoutMs);
    DWORD exitCode = 0;
    GetExitCodeProcess(info.hProcess, &exitCode);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<int>(exitCode);
}

// During the transfer the program is asked to end from outside, and the session asks whether
// it may end: both are refused, and the update runs to its end with the result shown.
bool ClosedFromOutsideDuringTheTransfer(Scenario& s) {
    HarnessClient harness;
    if (!HarnessReady(s, harness)) return false;
    Program program;
    HWND main = nullptr;
    HWND progress = StartTheUpdate(s, program, main);
    if (progress == nullptr) return false;
    bool asked = false;
    FollowProgress(s, program, progress, [&](int position) {
        // Past the waiting period (at most 10 with two images) the images are being written.
        if (asked || position < 25) return;
        asked = true;
        s.Check(EndTaskFromOutside() == 0, "taskkill sent its close messages");
        DWORD_PTR answer = TRUE;
        s.Check(SendMessageTimeoutW(main, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, kAnswerTimeoutMs, &answer) != 0,
                "the main window answers WM_QUERYENDSESSION");
        s.Check(answer == FALSE, "the end of the session is refused during the update");
        s.Check(IsWindowVisible(main) && IsWindow(progress), "the windows stay");
    });
    s.Check(asked, "the program was asked to end during the transfer");
    ExpectResult(s, main, 4005);
    s.Check(WaitUntil([&] { return ItemText(main, kDeviceCell) == L"3.14"; }, 30s),
            "the device's cell shows the new version");
    s.Check(harness.Send("ask version 21") == "ok 3.14", "the device runs the new version");
    s.Check(harness.Send("ask version 20") == "ok 3.14", "the second image was written as well");

    // After the update the session may end again, and Close ends the program.
    DWORD_PTR answer = FALSE;
    SendMessageTimeoutW(main, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, kAnswerTimeoutMs, &answer);
    s.Check(answer == TRUE, "the session may end after the update");
    s.Check(program.Running(), "the program waits for Close");
    Click(main, kCloseButton);
    ExpectExit(s, program, 2);
    return !s.Failed();
}

bool SameVersions(Scenario& s) {
    HarnessClient harness;
    if (!HarnessReady(s, harness)) return false;
    Program program;
    HWND main = StartToMainWindow(s, program);
    if (main == nullptr || !ExpectDeviceReady(s, main, L"3.14")) return false;

    // Cancel in the question changes nothing.
    Click(main, kStartButton);
    HWND question = ExpectMessageBox(s, program, 4003);
    if (question == nullptr) return false;
    s.Shot(L"no-update-question");
    Click(question, kCancelButton);
    s.Check(WaitUntil([&] { return FindDialog(program.Pid(), DialogKind::MessageBox) == nullptr; },
                      kReactTime),
            "the question closes");
    s.Check(FindDialog(program.Pid(), DialogKind::Progress) == nullptr, "no update starts");
    s.CheckText(ItemText(main, kStatusLine), s.T(4000), "status after Cancel");
    s.Check(ItemEnabled(main, kStartButton) && IsWindowEnabled(main), "Start is still offered");

    // OK updates all the same.
    Click(main, kStartButton);
    question = ExpectMessageBox(s, program, 4003);
    if (question == nullptr) return false;
    Click(question, kOkButton);
    HWND progress = ExpectUpdateRunning(s, program, main);
    if (progress == nullptr) return false;
    s.Check(FollowProgress(s, program, progress, [](int) {}) >= 99, "the bar rises to the end");
    ExpectResult(s, main, 4005);

    // Escape ends the program once the update is over.
    s.Check(TypeKey(main, VK_ESCAPE), "Escape is typed");
    ExpectExit(s, program, 2);
    return !s.Failed();
}

// A device found in update mode on the package's versions did not finish an earlier update:
// Start writes the whole package at once, without the question whether to update anyway.
bool UpdateModeNeedsNoQuestion(Scenario& s) {
    HarnessClient harness;
    if (!HarnessReady(s, harness)) return false;
    Program program;
    HWND main = nullptr;
    HWND progress = StartTheUpdate(s, program, main, L"3.14");
    if (progress == nullptr) return false;
    s.Check(FindDialog(program.Pid(), DialogKind::MessageBox) == nullptr, "no question was asked");
    s.Check(FollowProgress(s, program, progress, [](int) {}) >= 99, "the bar rises to the end");
    ExpectResult(s, main, 4005);
    s.Check(harness.Send("ask mode") == "ok normal", "the device is back in normal mode");
    s.Check(harness.Send("ask version 21") == "ok 3.14", "the device runs the package's version");

    Click(main, kCloseButton);
    ExpectExit(s, program, 2);
    return !s.Failed();
}

// Both libraries the program loads at run time at work: the device is found through the HID
// library and the about box shows what the version library read.
bool DeviceAndAbout(Scenario& s) {
    Program program;
    HWND main = StartToMainWindow(s, program);
    if (main == nullptr || !ExpectDeviceReady(s, main, L"3.12")) return false;

    Keyboard keys;
    HWND about = OpenAboutFromSystemMenu(s, keys, program, main);
    if (about == nullptr) return false;
    s.CheckText(ItemText(about, kVersionLine), L"Corvale FW-Updater  Version 1.05", "name and version line");
    Click(about, kOkButton);
    s.Check(WaitUntil([&] { return FindDialog(program.Pid(), DialogKind::About) == nullptr; }, kReactTime),
            "the about box closes");

    PressKey(KeyTarget(main), VK_ESCAPE);
    ExpectExit(s, program, 2);
    return !s.Failed();
}

// The whole flow from the keyboard alone, with keys typed as a keyboard types them: the
// agreement accepted with Tab, an arrow key and Enter; Start reached with Shift+Tab and
// pressed with Enter; the no-update question first refused with Escape, then accepted with
// Enter; the result; the about box through Alt+Space; Enter on the close button does not end
// the program, Space on it does. Typed through SendInput and, the way a real keyboard's keys
// reach a program under Wine, through X.
bool KeyboardOnlyWith(Scenario& s, bool throughX) {
    HarnessClient harness;
    if (!HarnessReady(s, harness)) return false;
    Keyboard keys = throughX ? Keyboard(harness) : Keyboard();
    Program program;
    HWND agreement = StartToAgreement(s, program);
    if (agreement == nullptr) return false;
    // The chosen radio button holds the group's tab stop; Up chooses the other one.
    if (!TabTo(s, keys, agreement, kDeclineRadio)) return false;
    s.Check(keys.Type(agreement, VK_UP), "Up is typed");
    s.Check(WaitUntil([&] { return ItemChecked(agreement, kAcceptRadio) && ItemEnabled(agreement, kOkButton); },
                      kReactTime),
            "Up chooses the accept button, which enables OK");
    if (!TabTo(s, keys, agreement, kOkButton)) return false;
    s.Check(keys.Type(agreement, VK_RETURN), "Enter is typed on OK");
    HWND main = nullptr;
    s.Check(WaitUntil([&] {
                main = FindDialog(program.Pid(), DialogKind::Main);
                return main != nullptr && IsWindowEnabled(main) &&
                       FindDialog(program.Pid(), DialogKind::Agreement) == nullptr;
            }, kReactTime),
            "Enter on OK accepts the agreement");
    if (main == nullptr || !ExpectDeviceReady(s, main, L"3.14")) return false;

    for (const WORD answer : {VK_ESCAPE, VK_RETURN}) {
        if (!TabTo(s, keys, main, kStartButton, true)) return false;
        s.Check(keys.Type(main, VK_RETURN), "Enter is typed on Start");
        HWND question = ExpectMessageBox(s, program, 4003);
        if (question == nullptr) return false;
        s.Check(keys.Type(question, answer), "the question is answered");
        s.Check(WaitUntil([&] { return FindDialog(program.Pid(), DialogKind::MessageBox) == nullptr; },
                          kReactTime),
                "the question closes");
        if (answer == VK_ESCAPE) {
            s.Check(FindDialog(program.Pid(), DialogKind::Progress) == nullptr, "Escape starts no update");
            s.Check(ItemEnabled(main, kStartButton), "Start is still offered");
        }
    }
    HWND progress = ExpectUpdateRunning(s, program, main);
    if (progress == nullptr) return false;
    s.Check(keys.Type(progress, VK_RETURN) && keys.Type(progress, VK_ESCAPE),
            "Enter and Escape are typed in the progress window");
    s.Check(FollowProgress(s, program, progress, [](int) {}) >= 99, "the bar rises to the end");
    ExpectResult(s, main, 4005);

    // Keys are handled in the order typed: once the system menu that Alt+Space opens is seen,
    // the Enter before it has been handled.
    s.Check(keys.Type(main, VK_RETURN), "Enter is typed on Close");
    HWND about = OpenAboutFromSystemMenu(s, keys, program, main);
    s.Check(program.Running(), "Enter on Close leaves the program running");
    if (about == nullptr) return false;
    s.Check(keys.Type(about, VK_RETURN), "Enter is typed in the about box");
    s.Check(WaitUntil([&] { return FindDialog(program.Pid(), DialogKind::About) == nullptr; }, kReactTime),
            "Enter closes the about box");
    s.Check(WaitUntil([&] { return FocusOf(main) == GetDlgItem(main, kCloseButton); }, kReactTime),
            "Close has the focus again");
    s.Check(keys.Type(main, VK_SPACE), "Space is typed on Close");
    ExpectExit(s, program, 2);
    return !s.Failed();
}

bool KeyboardOnly(Scenario& s) { return KeyboardOnlyWith(s, false); }
bool KeyboardOnlyThroughX(Scenario& s) { return KeyboardOnlyWith(s, true); }

// Wine's name on the Unix side for a Windows path; empty when it has none.
std::string UnixPathOf(const std::wstring& path) {
    using ToUnix = char* (*)(const wchar_t*);
    const auto toUnix =
        reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) return {};
    char* unix = toUnix(path.c_str());
    if (unix == nullptr) return {};
    std::string result = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

// A package dropped onto the main window from a file manager, from folders so deep that its
// path is 300 characters long, replaces the built-in one: the package's version cell shows the
// dropped package's, and Start is offered for it.
bool DropFromALongPath(Scenario& s) {
    HarnessClient harness;
    if (!HarnessReady(s, harness)) return false;
    Program program;
    HWND main = StartToMainWindow(s, program);
    if (main == nullptr || !ExpectDeviceReady(s, main, L"3.12")) return false;
    LongPathFile package(300, wine::SmallPackage("3.13"));
    if (!s.Check(package.Written(), "the package is written at a 300-character path")) return false;
    const std::string unixPath = UnixPathOf(package.Path());
    if (!s.Check(!unixPath.empty(), "the package has a Unix path")) return false;
    const std::wstring title = Text(main);
    const std::string reply = harness.Send("x-drop " + std::string(title.begin(), title.end()) + "|" + unixPath);
    s.Check(reply == "ok", ("the package is dropped onto the main window: " + reply).c_str());
    WaitUntil([&] { return ItemText(main, kPackageCell) == L"3.13"; }, kReactTime);
    s.CheckText(ItemText(main, kPackageCell), L"3.13", "the dropped package's version");
    s.Check(FindDialog(program.Pid(), DialogKind::MessageBox) == nullptr, "no error box opens");
    s.Check(ItemEnabled(main, kStartButton), "Start is offered for the dropped package");
    Click(main, kCloseButton);
    ExpectExit(s, program, 2);
    return !s.Failed();
}

using Handle = std::unique_ptr<void, decltype(&CloseHandle)>;

// The machine-wide lock of the device with serial number `serial`, opened without taking it;
// null when no program has made it.
Handle OpenDeviceLock(const std::string& serial) {
    const std::string name = "Global\\" + DeviceLockName("serial:" + serial);
    return Handle(OpenMutexW(SYNCHRONIZE, FALSE, std::wstring(name.begin(), name.end()).c_str()), &CloseHandle);
}

std::vector<std::string> TerminalUpdateArgs(const Scenario& s, const wine::TempFile& package, const wine::TempFile& trace) {
    return {"--package", package.Argument(), "--trace", trace.Argument(), "update", "--yes", "--json",
            "--device", s.options().serial};
}

// How a run of the terminal program ended: its exit code (-1: it did not end in time), the
// object it printed last on standard output, and the reports its trace says it sent.
struct TerminalEnd {
    int exitCode = -1;
    nlohmann::json result;
    int sentReports = -1;
};

TerminalEnd WaitForTerminal(Scenario& s, wine::ConsoleRun& terminal, const wine::TempFile& trace, int expectedExit) {
    TerminalEnd end;
    if (const auto code = terminal.Wait(kUpdateTime)) end.exitCode = static_cast<int>(*code);
    end.result = nlohmann::json::parse(wine::LastLine(terminal.Output()), nullptr, false);
    end.sentReports = wine::SentReports(trace.Read());
    if (!s.Check(end.exitCode == expectedExit, "the terminal program's exit code")) {
        std::printf("exit code %d, expected %d:\n%s%s\n", end.exitCode, expectedExit, terminal.Output().c_str(),
                    terminal.Errors().c_str());
    }
    return end;
}

// The device's count of output reports taken, from the harness's status line; -1 when absent.
long OutputsTaken(HarnessClient& harness) {
    const std::string status = harness.Send("status");
    const std::size_t at = status.find("outputs=");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 8);
}

// The terminal program updates the device while this program is open, and a machine-wide lock
// keeps the two apart. The terminal starts first; the program, started during the update,
// says the device is busy, keeps Start disabled and sends the device nothing; once the lock is
// free it goes on as with any device, and then holds the lock itself. The driver queues for
// the lock behind the terminal, so that the program cannot take it between the terminal's end
// and the count of the reports the device took, which must be the terminal's own.
bool TerminalUpdateKeepsTheProgramAway(Scenario& s) {
    HarnessClient harness;
    if (!HarnessReady(s, harness)) return false;
    if (!s.Check(!s.options().terminal.empty() && !s.options().serial.empty(),
                 "the driver is given the terminal program and the device's serial number")) {
        return false;
    }
    // Images of 3.13: neither what the device runs (3.12) nor what the program carries (3.14).
    wine::TempFile package(L"cvp"), trace(L"cvt");
    if (!s.Check(package.Write(wine::SmallPackage("3.13")), "the package file is written")) return false;
    wine::ConsoleRun terminal;
    if (!s.Check(terminal.Start(s.options().terminal, TerminalUpdateArgs(s, package, trace)),
                 "the terminal program starts")) {
        return false;
    }
    // Its lock is taken before its first request.
    if (!s.Check(harness.Ok("wait-outputs 1 30000"), "the terminal program talks to the device")) return false;
    Handle lock = OpenDeviceLock(s.options().serial);
    if (!s.Check(lock != nullptr, "the device's lock exists")) return false;

    // Until the driver asks for the lock, only the terminal program can hold it.
    Program program;
    HWND main = StartToMainWindow(s, program);
    if (main != nullptr && ExpectStatus(s, main, 4008)) {
        s.Check(!ItemEnabled(main, kStartButton), "Start is disabled while another program updates the device");
        s.Check(StatusTurnsRed(main), "status 4008 is red");
        s.CheckText(ItemText(main, kDeviceCell), L"", "no version is shown for the busy device");
        s.Shot(L"main-device-busy");
    }

    const DWORD waited =
        WaitForSingleObject(lock.get(), static_cast<DWORD>(std::chrono::milliseconds(kUpdateTime).count()));
    const bool locked = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    s.Check(locked, "the lock passes to the driver when the terminal program lets it go");
    const TerminalEnd updated = WaitForTerminal(s, terminal, trace, 0);
    s.Check(updated.result.value("result", "") == "updated", "the terminal program reports the update confirmed");
    const long taken = OutputsTaken(harness);
    if (!s.Check(updated.sentReports > 0 && taken == updated.sentReports,
                 "every report the device took came from the terminal program")) {
        std::printf("the device took %ld reports, the terminal's trace lists %d\n", taken, updated.sentReports);
    }
    s.Check(harness.Send("ask version 21") == "ok 3.13" && harness.Send("ask version 20") == "ok 3.13",
            "the device runs the terminal's package");
    if (main == nullptr) return false;
    ExpectStatus(s, main, 4008);
    s.Check(!ItemEnabled(main, kStartButton), "Start stays disabled while the driver holds the lock");

    if (locked) ReleaseMutex(lock.get());
    lock.reset();
    if (!ExpectDeviceReady(s, main, L"3.13")) return false;

    // Now the program holds the lock: the terminal program is turned away and sends nothing.
    const long before = OutputsTaken(harness);
    wine::TempFile refusedTrace(L"cvt");
    wine::ConsoleRun refused;
    s.Check(refused.Start(s.options().terminal, TerminalUpdateArgs(s, package, refusedTrace)),
            "the terminal program starts again");
    const TerminalEnd refusal = WaitForTerminal(s, refused, refusedTrace, 7);
    const std::string message = refusal.result.contains("error") ? refusal.result["error"].value("message", "") : "";
    s.Check(message.find(" is being updated by another program; nothing was sent to it") != std::string::npos,
            "the terminal program says the device is busy");
    s.Check(refusal.sentReports == 0 && OutputsTaken(harness) == before, "the refused terminal program sent nothing");

    PressKey(KeyTarget(main), VK_ESCAPE);
    ExpectExit(s, program, 2);
    return !s.Failed();
}

}  // namespace

const NamedScenario kDeviceScenarios[] = {
    {"decline_leaves_device_alone", DeclineLeavesDeviceAlone},
    {"device_unplug_and_plug_in", DeviceUnplugAndPlugIn},
    {"update_succeeds", UpdateSucceeds},
    {"update_fails", UpdateFails},
    {"resume_during_the_transfer", ResumeDuringTheTransfer},
    {"same_versions", SameVersions},
    {"update_mode_needs_no_question", UpdateModeNeedsNoQuestion},
    {"closed_from_outside", ClosedFromOutsideDuringTheTransfer},
    {"device_and_about", DeviceAndAbout},
    {"keyboard_only", KeyboardOnly},
    {"keyboard_only_through_x", KeyboardOnlyThroughX},
    {"drop_from_a_long_path", DropFromALongPath},
    {"terminal_update_keeps_program_away", TerminalUpdateKeepsTheProgramAway},
};
const std::size_t kDeviceScenarioCount = sizeof(kDeviceScenarios) / sizeof(kDeviceScenarios[0]);

}  // namespace corvale::uitest
