/*
 * Loads version.dll and looks up its three functions once, then gives callers a pointer to the one
 * shared table, or null if that failed.
 */
#include "ui/version_dll_win32.h"

#include <optional>

#include "base/system_library_win32.h"

namespace corvale {

namespace {

std::optional<VersionLibrary> LoadVersionLibrary() {
    HMODULE module = LoadSystemLibrary(L"version.dll");
    if (module == nullptr) return std::nullopt;
    VersionLibrary version;
    if (ResolveFunction(module, "GetFileVersionInfoSizeW", version.getFileVersionInfoSize) &&
        ResolveFunction(module, "GetFileVersionInfoW", version.getFileVersionInfo) &&
        ResolveFunction(module, "VerQueryValueW", version.verQueryValue)) {
        return version;
    }
    // A partly resolved table is dropped with its module; on success the module stays loaded,
    // because the pointers lead into it.
    FreeLibrary(module);
    return std::nullopt;
}

}  // namespace

const VersionLibrary* VersionDll() {
    static const std::optional<VersionLibrary> library = LoadVersionLibrary();
    return library ? &*library : nullptr;
}

}  // namespace corvale
