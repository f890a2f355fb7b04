/*
 * Searches, scrambles and reads raw image bytes at any alignment. Integers are assembled from
 * single bytes, so the values do not depend on the host's byte order. MarkAt checks its range
 * itself; the other functions leave the readable range to the caller.
 */
#include "package/image_bytes.h"

#include <cstring>

namespace corvale {

std::optional<std::uint32_t> FindBytes(const std::uint8_t* start, std::uint32_t positions,
                                       const std::uint8_t* pattern, std::uint32_t patternLength) {
    for (std::uint32_t p = 0; p < positions; ++p) {
        if (std::memcmp(start + p, pattern, patternLength) == 0) return p;
    }
    return std::nullopt;
}

void XorImageBody(std::uint8_t* region, std::uint32_t count, const std::uint8_t* key) {
    // Rounded up in 64 bits, because count + 3 could wrap in 32. A count of 5 gives 2 words and an
    // end of 8.
    const std::uint64_t words = (std::uint64_t{count} + 3) / 4;
    const std::uint64_t end = words * 4;
    // Eight bytes at a time: memcpy keeps the byte order, so byte j still meets key byte j mod 8.
    std::uint64_t keyBlock;
    std::memcpy(&keyBlock, key, 8);
    std::uint64_t j = 0;
    for (; j + 8 <= end; j += 8) {
        std::uint64_t block;
        std::memcpy(&block, region + j, 8);
        block ^= keyBlock;
        std::memcpy(region + j, &block, 8);
    }
    // At most one word is left, and it starts at a multiple of 8: with an end of 12, bytes 8 to 11
    // meet key bytes 0 to 3.
    for (; j < end; ++j) region[j] ^= key[j % 8];
}

std::uint32_t ReadBigEndian32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::uint32_t ReadLittleEndian32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
           (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
}

std::uint16_t ReadLittleEndian16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

bool MarkAt(const std::uint8_t* image, std::uint32_t size, std::uint32_t offset, std::string_view mark) {
    // The range test comes first, so memcmp does not read past the image.
    return std::uint64_t{offset} + mark.size() <= size && std::memcmp(image + offset, mark.data(), mark.size()) == 0;
}

}  // namespace corvale
