#include "link/hid/hid_system_error.h"

#include <windows.h>

#include "base/wide_text_win32.h"

namespace corvale {

HidSystemError DescribeSystemError(int code) {
    HidSystemError error{code, {}};
    if (code == 0) return error;
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (length == 0 || message == nullptr) return error;
    std::wstring text(message, length);
    LocalFree(message);
    // The system's messages end in a line break (and often a full stop before it).
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    error.text = WideToUtf8(text);
    return error;
}

}  // namespace corvale
