/*
 * Computes a 16-bit CRC a byte at a time from a table built at compile time.
 */
#include "package/crc16.h"

#include <array>

namespace corvale {
namespace {

constexpr std::uint16_t kPolynomial = 0x1021;

// Most-significant-bit-first table: entry i is the register after shifting byte i through.
constexpr std::array<std::uint16_t, 256> MakeTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned reg = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x8000) ? ((reg << 1) ^ kPolynomial) : (reg << 1);
        // The cast drops the bits shifted out above bit 15. For i = 1, seven shifts give 0x8000,
        // and the eighth leaves just the polynomial, 0x1021.
        table[i] = static_cast<std::uint16_t>(reg);
    }
    return table;
}

constexpr auto kTable = MakeTable();
static_assert(kTable[1] == 0x1021);
static_assert(kTable[255] == 0x1EF0);

}  // namespace

// Applies neither the initial value nor the final XOR, so the result can be passed back in with
// the next piece of data.
std::uint16_t Crc16Update(std::uint16_t reg, const std::uint8_t* data, std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; ++i)
        reg = static_cast<std::uint16_t>((reg << 8) ^ kTable[(reg >> 8) ^ data[i]]);
    return reg;
}

std::uint16_t Crc16(const std::uint8_t* data, std::uint32_t length) {
    return static_cast<std::uint16_t>(Crc16Update(kCrc16Initial, data, length) ^ kCrc16FinalXor);
}

}  // namespace corvale
