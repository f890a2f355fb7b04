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

// A version text from the bytes an image or a device gave: the text up to a terminating zero
// (at most four characters), trimmed, in the platform's ANSI code page. Control characters
// come out as "?", so a damaged text can neither break a printed line nor steer a terminal.
std::wstring VersionTextFromBytes(const char* bytes);

// The slot's version text from the checker's 8 bytes: the text of the first four bytes.
std::wstring SlotVersionText(const char (&checkerText)[8]);

// Platform seam: bytes in the calling thread's ANSI code page to a wide string.
std::wstring AnsiToWide(std::string_view text);

}  // namespace corvale
