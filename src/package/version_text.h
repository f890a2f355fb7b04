#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvale {

// Comparable number of a 4-character version text: "3.14" gives 0x03010400, "123A" gives
// 0x01020341. Absent (null) or malformed texts give 0.
std::uint32_t VersionTextToNumber(const wchar_t* text);
std::uint32_t VersionTextToNumber(std::wstring_view text);

// Drops leading "0"s that stand before another digit: "0005" -> "5", "0.12" stays.
std::string TrimVersionZeros(std::string_view text);

// The slot's version text from the checker's 8 bytes: the text of the first four bytes
// (up to a terminating zero), trimmed, in the platform's ANSI code page.
std::wstring SlotVersionText(const char (&checkerText)[8]);

// Platform seam: bytes in the calling thread's ANSI code page to a wide string.
std::wstring AnsiToWide(std::string_view text);

}  // namespace corvale
