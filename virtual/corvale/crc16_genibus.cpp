/*
 * Feeds each byte in, most significant bit first, to give the checksum that a firmware transfer
 * compares for single blocks and whole images.
 */
#include "virtual/corvale/crc16_genibus.h"

namespace corvale::virt {

std::uint16_t DeviceCrc16(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            const bool top = (crc & 0x8000) != 0;
            crc = static_cast<std::uint16_t>(crc << 1);
            if (top) crc = static_cast<std::uint16_t>(crc ^ 0x1021);
        }
    }
    // Empty input gives 0x0000.
    return static_cast<std::uint16_t>(crc ^ 0xFFFF);
}

}  // namespace corvale::virt
