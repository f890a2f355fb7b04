#include "package/version_text.h"

namespace corvale {
namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
std::uint32_t Digit(wchar_t c) { return static_cast<std::uint32_t>(c - L'0'); }

}  // namespace

std::uint32_t VersionTextToNumber(std::wstring_view t) {
    if (t.size() != 4) return 0;
    if (t[1] == L'.') {
        if (!IsDigit(t[0]) || !IsDigit(t[2]) || !IsDigit(t[3])) return 0;
        return (Digit(t[0]) << 24) | (Digit(t[2]) << 16) | (Digit(t[3]) << 8);
    }
    if (!IsDigit(t[0]) || !IsDigit(t[1]) || !IsDigit(t[2]) || !IsLetter(t[3])) return 0;
    return (Digit(t[0]) << 24) | (Digit(t[1]) << 16) | (Digit(t[2]) << 8) |
           static_cast<std::uint32_t>(t[3]);
}

std::uint32_t VersionTextToNumber(const wchar_t* text) {
    return text ? VersionTextToNumber(std::wstring_view(text)) : 0;
}

std::string TrimVersionZeros(std::string_view text) {
    while (text.size() >= 2 && text[0] == '0' && text[1] >= '0' && text[1] <= '9')
        text.remove_prefix(1);
    return std::string(text);
}

std::wstring SlotVersionText(const char (&checkerText)[8]) {
    std::size_t length = 0;
    while (length < 4 && checkerText[length] != 0) ++length;
    return AnsiToWide(TrimVersionZeros(std::string_view(checkerText, length)));
}

}  // namespace corvale
