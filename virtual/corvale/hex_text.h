#pragma once

#include <string>

namespace corvale::virt {

// "0x" and `digits` upper-case hex digits, for violation and fault descriptions.
inline std::string HexText(unsigned value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
    return text;
}

}  // namespace corvale::virt
