#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Byte-level helpers the image checker and the image locator share.
namespace corvale {

// First position p in start[0 .. positions-1] at which the `patternLength` bytes from p equal
// the pattern, as an offset from start. The caller keeps every candidate match inside its
// buffer: the bytes read reach start[positions - 1 + patternLength - 1].
std::optional<std::uint32_t> FindBytes(const std::uint8_t* start, std::uint32_t positions,
                                       const std::uint8_t* pattern, std::uint32_t patternLength);

// XORs the region with the 8-byte key in whole 32-bit words: byte j, for j below
// 4 * ceil(count / 4), with key byte j mod 8. The last word may reach up to three bytes past
// `count`; the caller's buffer must hold them. Applying it twice restores every byte.
void XorImageBody(std::uint8_t* region, std::uint32_t count, const std::uint8_t* key);

// True when the `mark` bytes stand at `offset` inside an image of `size` bytes.
bool MarkAt(const std::uint8_t* image, std::uint32_t size, std::uint32_t offset, std::string_view mark);

// Network byte order to host order.
std::uint32_t ReadBigEndian32(const std::uint8_t* bytes);

std::uint32_t ReadLittleEndian32(const std::uint8_t* bytes);
std::uint16_t ReadLittleEndian16(const std::uint8_t* bytes);

}  // namespace corvale
