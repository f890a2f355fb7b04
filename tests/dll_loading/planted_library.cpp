/*
 * DllMain writes the marker at process attach, while SystemFunction looks the real function up
 * afresh on every call; they share no state.
 */
#include "planted_library.h"

#include <string>

namespace planted {

namespace {

std::wstring SystemPath(const wchar_t* dll) {
    wchar_t directory[MAX_PATH];
    const UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    return std::wstring(directory, length < MAX_PATH ? length : 0) + L"\\" + dll;
}

}  // namespace

// By full path: the DLL's own name would find this stand-in, which is already loaded.
FARPROC SystemFunction(const wchar_t* dll, const char* name) {
    // The module reference is not released, so the returned address stays valid for the caller.
    HMODULE module = LoadLibraryW(SystemPath(dll).c_str());
    return module != nullptr ? GetProcAddress(module, name) : nullptr;
}

}  // namespace planted

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(instance, path, MAX_PATH);
        // A path too long for the buffer comes back as MAX_PATH: no marker is written then, but
        // TRUE still lets the load succeed.
        if (length == 0 || length >= MAX_PATH) return TRUE;
        const std::wstring marker = std::wstring(path, length) + L".loaded";
        HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    return TRUE;
}
