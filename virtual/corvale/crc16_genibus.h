#pragma once

#include <cstddef>
#include <cstdint>

// The device's own checksum of blocks and whole images: CRC-16/GENIBUS (polynomial 0x1021,
// initial 0xFFFF, no reflection, final XOR 0xFFFF). Computed bit by bit on purpose: the
// host uses a table, so a fault in either one shows up as a mismatch instead of hiding.
namespace corvale::virt {

std::uint16_t DeviceCrc16(const std::uint8_t* data, std::size_t length);

}  // namespace corvale::virt
