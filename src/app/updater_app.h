#pragma once

#include <windows.h>

#include <memory>

#include "texts/texts.h"

// The application object of the Windows program: prepares the controls, picks the language,
// reads the program's version information, refuses a second copy, creates the main dialog,
// runs the message loop and tears the dialog down at the end.
namespace corvale {

namespace ui {
class CUpdaterDlg;
}

// The mutex that marks a running copy, in the log-on session's local namespace.
inline constexpr wchar_t kInstanceMutexName[] = L"ZNP500-FW-UPDATER-MUTEX";

// Exit code when start-up ends the program before the message loop (a second copy, or a
// window that could not be created); 2 and 3 come from the main dialog's quit request.
inline constexpr int kStartupEndedExitCode = 1;
// Exit code when the program itself failed (an exception reached its top level).
inline constexpr int kProgramFailedExitCode = 4;

// The program itself failed: says so in a message box; returns kProgramFailedExitCode.
int ReportProgramFailure();

class CUpdaterApp {
public:
    CUpdaterApp();
    CUpdaterApp(const CUpdaterApp&) = delete;
    CUpdaterApp& operator=(const CUpdaterApp&) = delete;
    virtual ~CUpdaterApp();

    // True when the message loop is to run.
    virtual bool InitInstance();
    // The message loop; returns the quit request's exit code.
    virtual int Run();
    // After the loop (or a failed start-up): destroys the main dialog, returns the exit code.
    virtual int ExitInstance(int quitCode);

private:
    bool ClaimSingleInstance();

    HANDLE instanceMutex = nullptr;
    std::unique_ptr<ui::CUpdaterDlg> mainWindow;
};

}  // namespace corvale
