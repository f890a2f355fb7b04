#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

// What a person sees and does with the updater, done from another process: start it, find
// its dialogs, read texts and states, press buttons and keys, look at pixels, take
// screenshots and read the exit code.
namespace corvale::uitest {

using namespace std::chrono_literals;

// How long a message to the program may wait for its answer; generous, because a loaded
// machine can keep the program busy for seconds.
inline constexpr UINT kAnswerTimeoutMs = 10000;

// The dialogs of the program, told apart by a control only each of them has.
enum class DialogKind { Agreement, Main, Progress, About, MessageBox };

class Program {
public:
    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    // Ends a program that is still running (a failed scenario).
    ~Program();

    bool Start(const std::wstring& exePath);
    DWORD Pid() const { return info_.dwProcessId; }
    bool Running() const;
    // True with the exit code once the program has ended; false when it still runs after `timeout`.
    bool WaitForExit(std::chrono::milliseconds timeout, DWORD& exitCode);

private:
    PROCESS_INFORMATION info_{};
};

// Polls `condition` every 20 ms until it holds or `timeout` passes.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// The visible dialog of that kind belonging to process `pid`, or null.
HWND FindDialog(DWORD pid, DialogKind kind);
HWND WaitForDialog(DWORD pid, DialogKind kind, std::chrono::milliseconds timeout = 10s);

std::wstring Text(HWND window);
std::wstring ItemText(HWND dialog, int id);
bool ItemEnabled(HWND dialog, int id);
bool ItemVisible(HWND dialog, int id);
bool ItemChecked(HWND dialog, int id);
// The window that has the keyboard focus in the thread that owns `window`.
HWND FocusOf(HWND window);

// Presses a button without waiting for what it opens.
void Click(HWND dialog, int id);
// A key message posted straight to `target`, through the owner's message loop; the keyboard
// state is not changed, so only keys that need no modifier can be sent this way.
void PressKey(HWND target, WPARAM virtualKey);
// A key typed on the keyboard: input events that the system delivers to whichever window
// of the foreground window's thread has the focus, with `modifier` (VK_MENU, VK_SHIFT, or 0)
// held down meanwhile. `window` is made the foreground window first, as a user's click would;
// false when it cannot be.
bool TypeKey(HWND window, WORD virtualKey, WORD modifier = 0);

// Whether the red text of `control` is drawn bold within 2 s: another process cannot read the
// control's font, so its text is drawn here in red, in the dialog font at normal and at bold
// weight, and the red pixels on the screen are compared with both.
bool RedTextIsBold(HWND control);
// Whether the red text of `control` is drawn in the bold dialog font at `dpi` rather than at
// `otherDpi`, compared as above. (Under Wine the bold and the normal weight of the dialog font
// look alike from 18 pixels up, so there only the size tells the fonts apart.)
bool RedTextIsAtDpi(HWND control, int dpi, int otherDpi);

// Tells `window` that it now stands at `dpi`, with `suggested` as its new place, as the
// system does when a window moves to a monitor of another scaling: WM_DPICHANGED, its
// rectangle written into the memory of the window's process. False when it got no answer.
bool SendDpiChange(HWND window, UINT dpi, const RECT& suggested);

// Whether the single-line text of `control` fits its width in the dialog font, measured here
// as the control draws it, at `dpi` dots per inch (0: this program's own), less `margin` pixels
// of the control's own (a button's frame, a radio button's circle).
bool TextFitsWidth(HWND control, int dpi = 0, int margin = 0);

// Pixels of the screen inside a window that are plainly red (the alert colour).
int RedPixelCount(HWND window);

// Saves the whole screen as PNG under `unixPath`; false when it cannot be taken.
bool Screenshot(const std::wstring& unixPath);

// Text `number` of the program's string table (base + language offset), read from the file.
class TextTable {
public:
    bool Open(const std::wstring& exePath);
    ~TextTable();
    std::wstring Get(int number) const;

private:
    HMODULE module_ = nullptr;
};

}  // namespace corvale::uitest
