#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "package/firm_file.h"

// One "FWUP" image laid out byte by byte with literal offsets and a check value solved here
// with a bitwise CRC, so that a shifted field in the checker cannot agree with a maker that
// shares its constants.
namespace corvale {
namespace {

// CRC-16/GENIBUS one bit at a time: polynomial 0x1021, most significant bit first.
std::uint16_t CrcBits(std::uint16_t reg, std::uint8_t byte) {
    reg = static_cast<std::uint16_t>(reg ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit)
        reg = static_cast<std::uint16_t>((reg & 0x8000) ? (reg << 1) ^ 0x1021 : reg << 1);
    return reg;
}

std::uint16_t CrcBits(const std::uint8_t* bytes, std::size_t length) {
    std::uint16_t reg = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) reg = CrcBits(reg, bytes[i]);
    return static_cast<std::uint16_t>(reg ^ 0xFFFF);
}

constexpr std::uint32_t kSize = 600;

// The image as the device stores it: body at 512 (56 bytes, whole words) scrambled with the
// key at 260, flag at 568, check value at 570, CRC range 0-571, 28 bytes of tail.
std::vector<std::uint8_t> HandMadeImage() {
    std::vector<std::uint8_t> image(kSize);
    for (std::uint32_t i = 0; i < kSize; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::memcpy(&image[64], "FWUP", 4);
    std::memcpy(&image[68], "3.14", 4);
    image[96] = kSize & 0xFF;
    image[97] = kSize >> 8;
    image[98] = image[99] = 0;
    image[256] = 2;
    image[257] = image[258] = image[259] = 0;
    const std::array<std::uint8_t, 8> key = {0x5A, 0xC3, 0x17, 0x88, 0xE4, 0x29, 0x6B, 0xF0};
    std::memcpy(&image[260], key.data(), key.size());
    image[568] = 0x01;
    image[569] = 0x00;

    // Plain body in place: solve the two check bytes so that the CRC over 0-571 is 0.
    std::uint16_t reg = 0xFFFF;
    for (std::uint32_t i = 0; i < 570; ++i) reg = CrcBits(reg, image[i]);
    bool solved = false;
    for (std::uint32_t v = 0; v <= 0xFFFF && !solved; ++v) {
        const std::uint16_t end = CrcBits(CrcBits(reg, static_cast<std::uint8_t>(v >> 8)),
                                          static_cast<std::uint8_t>(v));
        if ((end ^ 0xFFFF) == 0) {
            image[570] = static_cast<std::uint8_t>(v >> 8);
            image[571] = static_cast<std::uint8_t>(v);
            solved = true;
        }
    }
    EXPECT_TRUE(solved);
    EXPECT_EQ(CrcBits(image.data(), 572), 0);

    for (std::uint32_t j = 0; j < 56; ++j) image[512 + j] ^= key[j % 8];
    return image;
}

TEST(KnownImage, BitwiseCrcMatchesTheCheckValueOfTheAlgorithm) {
    const char* text = "123456789";
    EXPECT_EQ(CrcBits(reinterpret_cast<const std::uint8_t*>(text), 9), 0xD64E);
}

TEST(KnownImage, HandMadeImageIsAcceptedAndOneFlippedBodyByteFails) {
    std::vector<std::uint8_t> image = HandMadeImage();
    const std::vector<std::uint8_t> original = image;

    CFirmFile file;
    ASSERT_EQ(file.CheckImage(image.data(), kSize), kCheckAccepted);
    EXPECT_EQ(file.GetKind(), kImageFwup);
    EXPECT_EQ(image, original);

    for (std::uint32_t at : {512u, 540u, 567u}) {
        SCOPED_TRACE(at);
        image[at] ^= 0x10;
        CFirmFile flipped;
        EXPECT_EQ(flipped.CheckImage(image.data(), kSize), kCheckBodyFailed);
        image[at] ^= 0x10;
    }
}

}  // namespace
}  // namespace corvale
