#pragma once

#include <initializer_list>

#include "keyboard.h"
#include "scenario.h"

// Steps that several scenarios share, and the program's control numbers as a user meets them.
namespace corvale::uitest {

inline constexpr int kOkButton = IDOK;
inline constexpr int kCancelButton = IDCANCEL;
inline constexpr int kAgreementText = 1001;
inline constexpr int kAcceptRadio = 1002;
inline constexpr int kDeclineRadio = 1003;
inline constexpr int kStatusLine = 1004;
inline constexpr int kStartButton = 1005;
inline constexpr int kCloseButton = 1006;
inline constexpr int kProgressBar = 1007;
inline constexpr int kDeviceCell = 1011;
inline constexpr int kPackageCell = 1013;
inline constexpr int kVersionLine = 1015;
inline constexpr int kMessageBoxText = 0xFFFF;
inline constexpr UINT kDeviceStateMessage = 0x8004;

// Exit code of a copy that ends at start-up (another copy is running).
inline constexpr DWORD kStartupEndedExit = 1;

// Long enough for a watcher poll and Wine's device notification.
inline constexpr auto kReactTime = 10s;

// Starts the program and checks the agreement dialog as it opens; null on failure.
HWND StartToAgreement(Scenario& s, Program& program);
// Starts the program, accepts the agreement and waits for the enabled main window.
HWND StartToMainWindow(Scenario& s, Program& program);
// Accepts the open `agreement` with the mouse and waits for the enabled main window.
HWND AcceptToMainWindow(Scenario& s, Program& program, HWND agreement);
// Waits for the program's end and checks its exit code.
bool ExpectExit(Scenario& s, Program& program, DWORD expected);
// Waits until the status line reads text `base`.
bool ExpectStatus(Scenario& s, HWND main, int base);
// True once the status line is drawn in the alert colour (false: never within the time).
bool StatusTurnsRed(HWND main);
// Opens the about box from the main window's system menu with the keyboard: Alt+Space, then
// Up to the menu's last entry and Enter. The about box, or null.
HWND OpenAboutFromSystemMenu(Scenario& s, Keyboard& keys, Program& program, HWND main);
// Types Tab (Shift+Tab with `backwards`) in `dialog` until its control `id` has the focus;
// false when a whole round of the dialog's tab stops passes without it.
bool TabTo(Scenario& s, Keyboard& keys, HWND dialog, int id, bool backwards = false);
// The work area of the monitor that shows `window`.
RECT WorkAreaOf(HWND window);
bool InsideOf(const RECT& inner, const RECT& outer);
// Checks the message box of the program: its text is text `base`, its caption the title.
HWND ExpectMessageBox(Scenario& s, Program& program, int base);
// The box that follows a failed update: text 4006 first and one of `nextSteps` last; closed
// with OK. The next step shown, or 0 when none of them was.
int ExpectNextStepBox(Scenario& s, Program& program, std::initializer_list<int> nextSteps);

}  // namespace corvale::uitest
