/*
 * Loads a library by name from the Windows system directory alone.
 */
#include "link/system_library_win32.h"

namespace corvale {

HMODULE LoadSystemLibrary(const wchar_t* name) { return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace corvale
