#include "cli/state_dir.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>

#include "base/system_library_win32.h"

namespace corvale::cli {

namespace {

const wchar_t* Variable(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value != nullptr && *value != L'\0' ? value : nullptr;
}

// The known folder, as the shell names it on this machine; the environment's ProgramData
// where the shell cannot tell (CoTaskMemFree comes from System32's ole32, which the program
// does not import).
std::filesystem::path ProgramData() {
    using FreeFunction = void(WINAPI*)(void*);
    FreeFunction free = nullptr;
    const HMODULE ole32 = LoadSystemLibrary(L"ole32.dll");
    wchar_t* folder = nullptr;
    std::filesystem::path result;
    if (ole32 != nullptr && ResolveFunction(ole32, "CoTaskMemFree", free) &&
        SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &folder))) {
        result = folder;
    }
    if (free != nullptr) free(folder);
    if (result.empty()) {
        if (const wchar_t* variable = Variable(L"ProgramData")) result = variable;
    }
    return result;
}

}  // namespace

std::filesystem::path StateDirectory() {
    if (const wchar_t* dir = Variable(L"CORVALE_STATE_DIR")) return dir;
    const std::filesystem::path programData = ProgramData();
    return programData.empty() ? programData : programData / L"Corvale";
}

}  // namespace corvale::cli
