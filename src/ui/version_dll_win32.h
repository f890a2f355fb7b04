#pragma once

#include <windows.h>

// The version library's functions that read the program's version resource. version.dll is
// not one of the system's known DLLs, so an import would let a version.dll beside the program
// stand in for it; it is loaded from System32 only, at run time.
namespace corvale {

struct VersionLibrary {
    decltype(&GetFileVersionInfoSizeW) getFileVersionInfoSize = nullptr;
    decltype(&GetFileVersionInfoW) getFileVersionInfo = nullptr;
    decltype(&VerQueryValueW) verQueryValue = nullptr;
};

// Loaded and resolved on the first call, from any thread; null when version.dll or one of the
// functions is missing.
const VersionLibrary* VersionDll();

}  // namespace corvale
