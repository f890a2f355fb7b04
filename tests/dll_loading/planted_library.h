#pragma once

#include <windows.h>

// What a planted DLL has in common: it passes each call on to the real DLL in System32, so the
// program works as usual, and it leaves a marker file beside itself ("<its path>.loaded") when
// it is loaded, which the test looks for.
namespace planted {

FARPROC SystemFunction(const wchar_t* dll, const char* name);

// The real function `name` of the System32 DLL `dll`, with its own type.
template <typename Function>
Function Real(const wchar_t* dll, const char* name) {
    // Through void (*)(), which GCC accepts from and to every function pointer type.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(SystemFunction(dll, name)));
}

}  // namespace planted
