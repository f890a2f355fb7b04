#include "package/version_text.h"

namespace corvale {

// Without a Windows code page, each byte stands for the code point of the same value
// (version texts are ASCII; other bytes keep a visible, stable form).
std::wstring AnsiToWide(std::string_view text) {
    std::wstring wide;
    wide.reserve(text.size());
    for (char c : text) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

}  // namespace corvale
