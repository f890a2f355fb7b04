/*
 * Drives the updater's dialogs from outside and checks each reaction. Input is followed by polling
 * for its effect, because the program runs in another process and reacts in its own time. The
 * start-up steps build on each other: start, agreement, acceptance, enabled main window. Their
 * closing test is the scenario's shared failure flag, so a failure from an earlier step makes them
 * return null too.
 */
#include "scenario_steps.h"

namespace corvale::uitest {

HWND StartToAgreement(Scenario& s, Program& program) {
    if (!s.Check(program.Start(s.options().program), "the program starts")) return nullptr;
    HWND agreement = WaitForDialog(program.Pid(), DialogKind::Agreement);
    if (!s.Check(agreement != nullptr, "the agreement dialog opens")) return nullptr;
    // From here on a failed check does not return early, so one run reports every wrong caption
    // and state.
    s.CheckText(Text(agreement), s.T(506), "agreement title");
    s.CheckText(ItemText(agreement, kAcceptRadio), s.T(602), "accept button caption");
    s.CheckText(ItemText(agreement, kDeclineRadio), s.T(603), "decline button caption");
    s.CheckText(ItemText(agreement, kOkButton), s.T(599), "OK caption");
    s.CheckText(ItemText(agreement, kCancelButton), s.T(601), "Cancel caption");
    s.Check(!ItemEnabled(agreement, kOkButton), "OK is disabled when the agreement opens");
    s.Check(ItemChecked(agreement, kDeclineRadio) && !ItemChecked(agreement, kAcceptRadio),
            "the decline button is chosen when the agreement opens");
    s.Check(Text(GetDlgItem(agreement, kAgreementText)).size() > 500,
            "the agreement text is shown");
    return s.Failed() ? nullptr : agreement;
}

HWND StartToMainWindow(Scenario& s, Program& program) {
    HWND agreement = StartToAgreement(s, program);
    return agreement == nullptr ? nullptr : AcceptToMainWindow(s, program, agreement);
}

HWND AcceptToMainWindow(Scenario& s, Program& program, HWND agreement) {
    Click(agreement, kAcceptRadio);
    if (!s.Check(WaitUntil([&] { return ItemEnabled(agreement, kOkButton); }, kReactTime),
                 "OK is enabled once the accept button is chosen")) {
        return nullptr;
    }
    Click(agreement, kOkButton);
    HWND main = nullptr;
    // The main window already exists, disabled, behind the agreement, so finding it is not enough:
    // it must be enabled and the agreement gone. `main` keeps what the last poll found.
    s.Check(WaitUntil([&] {
                main = FindDialog(program.Pid(), DialogKind::Main);
                return main != nullptr && IsWindowEnabled(main) &&
                       FindDialog(program.Pid(), DialogKind::Agreement) == nullptr;
            }, kReactTime),
            "the main window is enabled after the agreement");
    return s.Failed() ? nullptr : main;
}

bool ExpectExit(Scenario& s, Program& program, DWORD expected) {
    DWORD code = 0;
    if (!s.Check(program.WaitForExit(kReactTime, code), "the program ends")) return false;
    if (code != expected) {
        char what[80];
        // The longest text is 42 characters, with two ten-digit codes, and fits the 80 of `what`.
        wsprintfA(what, "exit code %lu (expected %lu)", code, expected);
        return s.Check(false, what);
    }
    return true;
}

bool ExpectStatus(Scenario& s, HWND main, int base) {
    const std::wstring expected = s.T(base);
    // Only after the time has run out do the checks below tell the cases apart: the window is
    // gone, it no longer answers, or it shows another text.
    if (WaitUntil([&] { return ItemText(main, kStatusLine) == expected; }, kReactTime)) return true;
    if (!s.Check(IsWindow(main) != FALSE, "the main window still exists")) return false;
    DWORD_PTR ignored = 0;
    // WM_NULL asks for nothing but an answer, which shows whether the window's thread still
    // handles messages.
    if (!s.Check(SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerTimeoutMs, &ignored) != 0,
                 "the main window answers")) {
        return false;
    }
    return s.CheckText(ItemText(main, kStatusLine), expected, "status line");
}

bool StatusTurnsRed(HWND main) {
    return WaitUntil([&] { return RedPixelCount(GetDlgItem(main, kStatusLine)) > 20; }, 2s);
}

HWND ExpectMessageBox(Scenario& s, Program& program, int base) {
    HWND box = WaitForDialog(program.Pid(), DialogKind::MessageBox);
    if (!s.Check(box != nullptr, "a message box opens")) return nullptr;
    // A wrong text or caption fails the scenario but still returns the box, so the caller can go
    // on and close it.
    s.CheckText(ItemText(box, kMessageBoxText), s.T(base), "message box text");
    s.CheckText(Text(box), L"Corvale FW-Updater", "message box caption");
    return box;
}

int ExpectNextStepBox(Scenario& s, Program& program, std::initializer_list<int> nextSteps) {
    HWND box = WaitForDialog(program.Pid(), DialogKind::MessageBox);
    if (!s.Check(box != nullptr, "a box with the next step opens")) return 0;
    const std::wstring text = ItemText(box, kMessageBoxText);
    s.Check(text.rfind(s.T(4006), 0) == 0, "the box begins with the failure");
    int shown = 0;
    for (int step : nextSteps) {
        const std::wstring expected = s.T(step);
        // The length is compared first because the unsigned subtraction would wrap for a text
        // shorter than the expected ending. With 50 characters and an ending of 20, the comparison
        // starts at 30. If several steps match, the last one in the list is returned.
        if (text.size() >= expected.size() && text.compare(text.size() - expected.size(), expected.size(), expected) == 0) {
            shown = step;
        }
    }
    if (!s.Check(shown != 0, "the box ends with the next step")) std::printf("box text: %ls\n", text.c_str());
    Click(box, kOkButton);
    // Once the box is gone, a later search for a message box cannot find this one again.
    s.Check(WaitUntil([&] { return !IsWindow(box); }, kReactTime), "OK closes the box");
    return shown;
}

}  // namespace corvale::uitest

namespace corvale::uitest {

namespace {

// The open popup menu of process `pid`, or null.
HWND OpenMenu(DWORD pid) {
    HWND found = nullptr;
    // #32768 is the system's window class for popup menus. Other processes can have one open too,
    // hence the comparison of the owner.
    for (HWND w = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); w != nullptr;
         w = FindWindowExW(nullptr, w, L"#32768", nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid && IsWindowVisible(w)) found = w;
    }
    return found;
}

}  // namespace

HWND OpenAboutFromSystemMenu(Scenario& s, Keyboard& keys, Program& program, HWND main) {
    if (!s.Check(keys.Type(main, VK_SPACE, VK_MENU), "Alt+Space is typed")) return nullptr;
    // Up and Enter must wait for the menu; typed earlier, they would go to the main window itself.
    if (!s.Check(WaitUntil([&] { return OpenMenu(program.Pid()) != nullptr; }, kReactTime),
                 "Alt+Space opens the system menu")) {
        return nullptr;
    }
    s.Check(keys.Type(main, VK_UP) && keys.Type(main, VK_RETURN), "Up and Enter are typed");
    HWND about = WaitForDialog(program.Pid(), DialogKind::About);
    s.Check(about != nullptr, "the menu's last entry opens the about box");
    return about;
}

bool TabTo(Scenario& s, Keyboard& keys, HWND dialog, int id, bool backwards) {
    HWND target = GetDlgItem(dialog, id);
    // At most eight keys are typed. The focus is looked at before each one, so a control that
    // already has it needs none, and the check after the loop covers where the eighth key led.
    for (int step = 0; step < 8; ++step) {
        HWND focus = FocusOf(dialog);
        if (focus == target) return true;
        if (!keys.Type(dialog, VK_TAB, backwards ? VK_SHIFT : 0)) break;
        // Without this wait the next round could read the old focus and type one Tab too many,
        // passing the target.
        WaitUntil([&] { return FocusOf(dialog) != focus; }, kReactTime);
    }
    return s.Check(FocusOf(dialog) == target, "Tab reaches the control");
}

RECT WorkAreaOf(HWND window) {
    MONITORINFO info{};
    // GetMonitorInfoW requires the size to be set beforehand.
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
    return info.rcWork;
}

bool InsideOf(const RECT& inner, const RECT& outer) {
    // Shared edges count as inside: with an outer right edge of 1280, an inner one of 1280 passes
    // and 1281 does not.
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

}  // namespace corvale::uitest
