#include "app/updater_app.h"

#include <commctrl.h>

#include <vector>

#include "app/text_ids.h"
#include "app/version_dll_win32.h"
#include "ui/main_dlg.h"
#include "ui/resource_ids.h"

namespace corvale {

namespace {

ProgramVersion programVersion;

// The rich edit library that registers the agreement dialog's "RichEdit20W" class; loaded by
// its full system path so that no copy beside the program can stand in for it.
void LoadRichEditLibrary() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    wchar_t path[MAX_PATH];
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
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

const ProgramVersion& CUpdaterApp::Version() { return programVersion; }

bool CUpdaterApp::InitInstance() {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    LoadRichEditLibrary();

    SetLanguage(UserLanguage());
    ReadVersionInfo();

    if (!ClaimSingleInstance()) return false;

    mainWindow = std::make_unique<ui::CUpdaterDlg>();
    if (!mainWindow->Create(nullptr)) {
        mainWindow.reset();
        return false;
    }
    ShowWindow(mainWindow->hwnd(), SW_SHOW);
    return true;
}

void CUpdaterApp::ReadVersionInfo() {
    const VersionLibrary* version = VersionDll();
    if (version == nullptr) return;
    wchar_t path[260];
    if (GetModuleFileNameW(nullptr, path, 260) == 0) return;
    DWORD ignored = 0;
    DWORD size = version->getFileVersionInfoSize(path, &ignored);
    if (size == 0) return;
    std::vector<BYTE> block;
    try {
        block.resize(2 * (static_cast<size_t>(size) + 1));
    } catch (const std::bad_alloc&) {
        return;
    }
    if (!version->getFileVersionInfo(path, 0, size, block.data())) return;

    struct Translation {
        WORD language;
        WORD codePage;
    };
    void* value = nullptr;
    UINT valueLength = 0;
    if (version->verQueryValue(block.data(), L"\\VarFileInfo\\Translation", &value, &valueLength) == 1 &&
        valueLength >= sizeof(Translation)) {
        const auto* translation = static_cast<const Translation*>(value);
        wchar_t query[64];
        wsprintfW(query, L"\\StringFileInfo\\%04x%04x\\ProductName", translation->language,
                  translation->codePage);
        if (version->verQueryValue(block.data(), query, &value, &valueLength) == 1 && valueLength > 0) {
            lstrcpynW(programVersion.productName, static_cast<const wchar_t*>(value),
                      sizeof(programVersion.productName) / sizeof(wchar_t));
        }
    }
    if (version->verQueryValue(block.data(), L"\\", &value, &valueLength) == 1 &&
        valueLength >= sizeof(VS_FIXEDFILEINFO)) {
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        programVersion.versionMajor = HIWORD(fixed->dwProductVersionMS);
        programVersion.versionMinor = LOWORD(fixed->dwProductVersionMS);
        programVersion.versionBuild = HIWORD(fixed->dwProductVersionLS);
    }
}

bool CUpdaterApp::ClaimSingleInstance() {
    instanceMutex = nullptr;
    instanceMutex = CreateMutexW(nullptr, FALSE, kInstanceMutexName);
    if (instanceMutex == nullptr) return false;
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
        if (mainWindow && mainWindow->PreTranslateMessage(msg)) continue;
        // Keyboard navigation (Tab, Enter, Escape) for the modeless dialogs.
        HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (root != nullptr && IsDialogMessageW(root, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

int CUpdaterApp::ExitInstance(int quitCode) {
    if (auto window = std::move(mainWindow)) window->DestroyWindow();
    return quitCode;
}

}  // namespace corvale
