/*
 * Turns version bytes into display text and four-character texts into comparable numbers. Each
 * digit takes a byte of its own, the most significant first, so plain integer comparison orders
 * versions; 0 stands for a text that does not fit either form.
 */
#include "package/version_text.h"

namespace corvale {
namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
std::uint32_t Digit(wchar_t c) { return static_cast<std::uint32_t>(c - L'0'); }
bool IsControl(wchar_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

constexpr std::size_t kVersionTextChars = 4;

}  // namespace

std::uint32_t VersionTextToNumber(std::wstring_view t) {
    if (t.size() != 4) return 0;
    if (t[1] == L'.') {
        if (!IsDigit(t[0]) || !IsDigit(t[2]) || !IsDigit(t[3])) return 0;
        return (Digit(t[0]) << 24) | (Digit(t[2]) << 16) | (Digit(t[3]) << 8);
    }
    // The letter fills the lowest byte, so "1.23" (0x01020300) sorts just below "123A"
    // (0x01020341).
    if (!IsDigit(t[0]) || !IsDigit(t[1]) || !IsDigit(t[2]) || !IsLetter(t[3])) return 0;
    return (Digit(t[0]) << 24) | (Digit(t[1]) << 16) | (Digit(t[2]) << 8) |
           static_cast<std::uint32_t>(t[3]);
}

std::uint32_t VersionTextToNumber(const wchar_t* text) {
    return text ? VersionTextToNumber(std::wstring_view(text)) : 0;
}

std::string TrimVersionZeros(std::string_view text) {
    // The last digit of a run stays: "0000" ends as "0".
    while (text.size() >= 2 && text[0] == '0' && text[1] >= '0' && text[1] <= '9')
        text.remove_prefix(1);
    return std::string(text);
}

std::wstring VersionTextFromBytes(const char* bytes) {
    std::size_t length = 0;
    while (length < kVersionTextChars && bytes[length] != 0) ++length;
    std::wstring text = AnsiToWide(TrimVersionZeros(std::string_view(bytes, length)));
    // Tested after the conversion, because bytes 0x80 to 0x9F are printable characters in some
    // ANSI code pages.
    for (wchar_t& c : text) {
        if (IsControl(c)) c = L'?';
    }
    return text;
}

std::wstring SlotVersionText(const char (&checkerText)[8]) { return VersionTextFromBytes(checkerText); }

}  // namespace corvale
