/*
 * Looks up image targets and reads the version text out of a received image. The target selects
 * the layout, and its mark must stand at the offset that layout fixes before any version is read.
 * An unknown target, a wrong mark or an image too short for its layout gives no version.
 */
#include "virtual/corvale/image_version.h"

#include <array>
#include <cstring>

namespace corvale::virt {

namespace {

// Marks are compared as four bytes, so the trailing space in the last one counts.
constexpr std::array kTargets{
    ImageTarget{0, "TIPA", 0x00},
    ImageTarget{1, "AGPF", 0x01},
    ImageTarget{2, "FWUP", 0x20},
    ImageTarget{3, "UAMC", 0x21},
    ImageTarget{4, "FQI ", 0x22},
};

bool HasBytes(const std::uint8_t* image, std::size_t size, std::size_t at, const void* bytes, std::size_t count) {
    // Subtracting after the first test avoids overflow: with size 100, four bytes at 98 fail
    // because only 2 remain.
    return at <= size && count <= size - at && std::memcmp(image + at, bytes, count) == 0;
}

std::optional<std::size_t> Find(const std::uint8_t* image, std::size_t size, std::size_t from, std::size_t positions,
                                const std::uint8_t* pattern, std::size_t count) {
    // The window limits where a match may start; the pattern itself may run past it.
    for (std::size_t p = from; p < from + positions && p < size; ++p) {
        if (HasBytes(image, size, p, pattern, count)) return p;
    }
    return std::nullopt;
}

std::optional<std::string> TipaVersion(const std::uint8_t* image, std::size_t size) {
    static constexpr std::uint8_t kBlockStart[] = {0x01, 'K', 'W', 'D'};
    static constexpr std::uint8_t kAnchor[] = {0x00, 0x40, 0x00, 0xC0};
    const auto m = Find(image, size, 0, size, kBlockStart, sizeof kBlockStart);
    if (!m) return std::nullopt;
    // The anchor must start within 8 bytes from the first block start; later block starts are not
    // tried.
    const auto q = Find(image, size, *m, 8, kAnchor, sizeof kAnchor);
    // The version fills bytes 76 to 79 after the anchor, between these two checks, so the second
    // also proves it lies inside the image.
    if (!q || !HasBytes(image, size, *q + 72, "MON1", 4) || !HasBytes(image, size, *q + 80, "2", 1)) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(image + *q + 76), 4);
}

// The version is byte 4, right after the mark: 0x37 gives "37".
std::optional<std::string> AgpfVersion(const std::uint8_t* image, std::size_t size) {
    if (size < 12) return std::nullopt;
    // Two BCD digits, high nibble first.
    return std::string{static_cast<char>('0' + (image[4] >> 4)), static_cast<char>('0' + (image[4] & 0x0F))};
}

}  // namespace

const ImageTarget* FindImageTarget(std::uint8_t target) {
    for (const ImageTarget& row : kTargets) {
        if (row.target == target) return &row;
    }
    return nullptr;
}

std::optional<std::string> ImageVersionText(std::uint8_t target, const std::uint8_t* image, std::size_t size) {
    const ImageTarget* row = FindImageTarget(target);
    if (!row) return std::nullopt;
    switch (target) {
        case 0:
            if (!HasBytes(image, size, 0, row->mark, 4)) return std::nullopt;
            return TipaVersion(image, size);
        case 1:
            if (!HasBytes(image, size, 0, row->mark, 4)) return std::nullopt;
            return AgpfVersion(image, size);
        default:
            // The offset-64 images: mark at 64, version text at 68, size field at 96.
            if (size < 100 || !HasBytes(image, size, 64, row->mark, 4)) return std::nullopt;
            // The 100-byte minimum covers bytes 68 to 71, which are copied unchanged.
            return std::string(reinterpret_cast<const char*>(image + 68), 4);
    }
}

}  // namespace corvale::virt
