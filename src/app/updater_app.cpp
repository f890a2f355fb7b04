/*
 * Carries the program from start-up to its exit code. InitInstance does its set-up in an order
 * that later steps rely on, Run pumps messages until WM_QUIT, and ExitInstance destroys the dialog
 * whether or not the loop ran. The mutex handle stays in the object until the destructor, so the
 * claim to be the only copy outlasts the dialog.
 */
#include "app/updater_app.h"

#include <commctrl.h>

#include "texts/text_ids.h"
#include "ui/main_dlg.h"
#include "ui/program_version.h"
#include "ui/resource_ids.h"

namespace corvale {

namespace {

// The rich edit library that registers the agreement dialog's "RichEdit20W" class; loaded by
// its full system path so that no copy beside the program can stand in for it.
void LoadRichEditLibrary() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    wchar_t path[MAX_PATH];
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
    // The length excludes the terminator; 14 covers the 13 appended characters and the closing
    // null, so 246 still fits in 260.
    if (length == 0 || length + 14 > MAX_PATH) return;
    lstrcatW(path, L"\\RICHED32.DLL");
    LoadLibraryW(path);
}

}  // namespace

CUpdaterApp::CUpdaterApp() = default;

CUpdaterApp::~CUpdaterApp() {
    if (instanceMutex != nullptr) {
        CloseHandle(instanceMutex);
        instanceMutex = nullptr;
    }
}

bool CUpdaterApp::InitInstance() {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    LoadRichEditLibrary();

    // Comes before the claim, because a refused claim already shows text in the user's language.
    SetLanguage(UserLanguage());
    ui::ProgramVersionInfo();

    if (!ClaimSingleInstance()) return false;

    mainWindow = std::make_unique<ui::CUpdaterDlg>();
    if (!mainWindow->Create(nullptr)) {
        mainWindow.reset();
        return false;
    }
    ShowWindow(mainWindow->hwnd(), SW_SHOW);
    return true;
}

bool CUpdaterApp::ClaimSingleInstance() {
    instanceMutex = nullptr;
    instanceMutex = CreateMutexW(nullptr, FALSE, kInstanceMutexName);
    if (instanceMutex == nullptr) return false;
    // CreateMutexW returns a valid handle even when the name exists; only the last error, read
    // before another call changes it, reveals the running copy.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        MessageBoxW(nullptr, LoadText(text::kAlreadyRunning).c_str(), BuildTitle().c_str(),
                    MB_ICONINFORMATION | MB_OK);
        CloseHandle(instanceMutex);
        instanceMutex = nullptr;
        return false;
    }
    return true;
}

int CUpdaterApp::Run() {
    MSG msg{};
    for (;;) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) return static_cast<int>(msg.wParam);
        if (got == -1) return 3;
        // Keyboard navigation (Tab, Enter, Escape) for the modeless dialogs.
        HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        // A message handled here must not be dispatched as well, or it would be processed twice.
        if (root != nullptr && IsDialogMessageW(root, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

int ReportProgramFailure() {
    MessageBoxW(nullptr, LoadText(text::kUpdateFailed).c_str(), BuildTitle().c_str(), MB_ICONERROR | MB_OK);
    return kProgramFailedExitCode;
}

int CUpdaterApp::ExitInstance(int quitCode) {
    // Moving the pointer out leaves the member null, so a second call destroys nothing.
    if (auto window = std::move(mainWindow)) window->DestroyWindow();
    return quitCode;
}

}  // namespace corvale
