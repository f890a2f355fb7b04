#pragma once

#include <cstdint>

namespace corvale {

// CRC-16/GENIBUS (polynomial 0x1021, initial 0xFFFF, no reflection, final XOR 0xFFFF): the
// checksum of image bodies and of every transfer block. "123456789" gives 0xD64E; no bytes
// give 0.
std::uint16_t Crc16(const std::uint8_t* data, std::uint32_t length);

// The same CRC split into its steps, for code that checks or solves a CRC piece by piece.
inline constexpr std::uint16_t kCrc16Initial = 0xFFFF;
inline constexpr std::uint16_t kCrc16FinalXor = 0xFFFF;
std::uint16_t Crc16Update(std::uint16_t reg, const std::uint8_t* data, std::uint32_t length);

}  // namespace corvale
