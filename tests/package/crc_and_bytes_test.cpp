/*
 * Checks the byte-level helpers under the package code against fixed values: the CRC, the XOR over
 * an image body, the pattern search and the byte-order readers. Each test stands alone and shares
 * no state.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "package/crc16.h"
#include "package/image_bytes.h"

namespace corvale {
namespace {

TEST(Crc16, KnownValues) {
    const std::string check = "123456789";
    EXPECT_EQ(Crc16(reinterpret_cast<const std::uint8_t*>(check.data()), 9), 0xD64E);
    // With no bytes the start value 0xFFFF is simply inverted, and the null pointer must not be
    // read.
    EXPECT_EQ(Crc16(nullptr, 0), 0x0000);
    const std::uint8_t zero = 0;
    EXPECT_EQ(Crc16(&zero, 1), 0x1E0F);  // register 0xFFFF fed one 0x00 byte, inverted
}

TEST(Crc16, AppendingTheInvertedValueGivesTheFixedResidue) {
    // Any data followed by its own CRC (big-endian) gives the same value: the GENIBUS
    // residue 0x1D0F, inverted by the final XOR.
    std::vector<std::uint8_t> data(5000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    const std::uint16_t crc = Crc16(data.data(), static_cast<std::uint32_t>(data.size()));
    // The high byte goes first because the CRC works from the most significant bit; in the other
    // order the result would vary with the data.
    data.push_back(static_cast<std::uint8_t>(crc >> 8));
    data.push_back(static_cast<std::uint8_t>(crc));
    EXPECT_EQ(Crc16(data.data(), static_cast<std::uint32_t>(data.size())), 0xE2F0);
}

// The XOR works on whole 4-byte words, so a count of 5 changes 8 bytes. The buffer needs room for
// up to 3 bytes beyond the count.
TEST(XorImageBody, WholeWordsAndSpillOverTheCount) {
    const std::array<std::uint8_t, 8> key = {1, 2, 4, 8, 16, 32, 64, 128};
    // count -> how many bytes change: 4 * ceil(count / 4).
    const std::array<std::pair<std::uint32_t, std::uint32_t>, 6> cases = {
        {{0, 0}, {1, 4}, {4, 4}, {5, 8}, {11, 12}, {17, 20}}};
    for (const auto& [count, touched] : cases) {
        SCOPED_TRACE(count);
        // Zeros turn into the key bytes themselves, so byte 17 must read key[1], which is 2.
        std::vector<std::uint8_t> region(32, 0);
        XorImageBody(region.data(), count, key.data());
        for (std::uint32_t j = 0; j < region.size(); ++j)
            EXPECT_EQ(region[j], j < touched ? key[j % 8] : 0) << "byte " << j;
        XorImageBody(region.data(), count, key.data());
        EXPECT_EQ(region, std::vector<std::uint8_t>(32, 0));
    }
}

// The second argument counts start positions, not bytes: 7 positions with a 3-byte pattern reach
// all 9 bytes. The result is relative to the pointer passed in.
TEST(FindBytes, FirstMatchWithinThePositions) {
    const std::uint8_t data[] = {9, 1, 2, 3, 1, 2, 3, 1, 2};
    const std::uint8_t pattern[] = {1, 2, 3};
    EXPECT_EQ(FindBytes(data, 7, pattern, 3), 1u);
    EXPECT_EQ(FindBytes(data + 2, 5, pattern, 3), 2u);
    EXPECT_EQ(FindBytes(data, 1, pattern, 3), std::nullopt);
    EXPECT_EQ(FindBytes(data, 0, pattern, 3), std::nullopt);
}

TEST(ByteOrder, BigAndLittleEndian) {
    const std::uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(ReadBigEndian32(bytes), 0x12345678u);
    EXPECT_EQ(ReadLittleEndian32(bytes), 0x78563412u);
    EXPECT_EQ(ReadLittleEndian16(bytes), 0x3412u);
}

}  // namespace
}  // namespace corvale
