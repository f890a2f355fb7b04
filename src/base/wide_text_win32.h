#pragma once

#include <string>

// UTF-8 and the UTF-16 of the Windows API: what could not be converted comes back empty.
namespace corvale {

std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);

}  // namespace corvale
