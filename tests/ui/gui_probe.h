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
// A key as the keyboard would deliver it to `target`, through the owner's message loop.
void PressKey(HWND target, WPARAM virtualKey);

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
