#include <windows.h>

#include "app/updater_app.h"
#include "base/system_library_win32.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    corvale::RestrictDllSearchToSystem32();
    // No exception ends the program unannounced; the update thread has switched the device
    // back where it could.
    try {
        corvale::CUpdaterApp app;
        if (!app.InitInstance()) return app.ExitInstance(corvale::kStartupEndedExitCode);
        return app.ExitInstance(app.Run());
    } catch (...) {
        return corvale::ReportProgramFailure();
    }
}
