#include <windows.h>

#include "app/updater_app.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    corvale::CUpdaterApp app;
    if (!app.InitInstance()) return app.ExitInstance(corvale::kStartupEndedExitCode);
    return app.ExitInstance(app.Run());
}
