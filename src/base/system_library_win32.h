#pragma once

#include <windows.h>

// DLLs from System32 only. A program started from a downloads folder must not load a DLL
// that someone put beside it or into the current directory in place of a system one.
namespace corvale {

// First thing in main, before anything loads a DLL: from then on LoadLibrary searches only
// System32 and SearchPath tries the current directory last, for the whole process.
void RestrictDllSearchToSystem32();

// The DLL of this name from System32; null when it is not there.
HMODULE LoadSystemLibrary(const wchar_t* name);

// Sets `function` to the export `name` of `library`; false when the export is missing.
template <typename Function>
bool ResolveFunction(HMODULE library, const char* name, Function& function) {
    // Through void (*)(), which GCC accepts from and to every function pointer type.
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
    return function != nullptr;
}

}  // namespace corvale
