// A version.dll planted beside a program: the functions the updater calls, passed on to
// System32's.
#include <windows.h>

#include "planted_library.h"

#define REAL(function) planted::Real<decltype(&function)>(L"version.dll", #function)

extern "C" {

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) { return REAL(GetFileVersionInfoSizeW)(file, handle); }

BOOL WINAPI GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD length, LPVOID data) {
    return REAL(GetFileVersionInfoW)(file, handle, length, data);
}

BOOL WINAPI VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* value, PUINT length) {
    return REAL(VerQueryValueW)(block, subBlock, value, length);
}

}  // extern "C"
