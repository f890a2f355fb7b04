#include <windows.h>

#include "app/updater_app.h"
#include "base/system_library_win32.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    corvale::RestrictDllSearchToSystem32();
    corvale::CUpdaterApp app;
    if (!app.InitInstance()) return app.ExitInstance(corvale::kStartupEndedExitCode);
    return app.ExitInstance(app.Run());
}
