/*
 * Converts in two passes: a first call measures the result, a second fills a string of that size.
 */
#include "base/wide_text_win32.h"

#include <windows.h>

namespace corvale {

std::string WideToUtf8(const std::wstring& text) {
    // The API treats a length of 0 as an error, so empty text returns early.
    if (text.empty()) return {};
    // Passing the real length instead of -1 keeps a terminating null out of the count.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    if (size <= 0) return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr, nullptr);
    return result;
}

std::wstring Utf8ToWide(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return {};
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

}  // namespace corvale
