#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// Where the fields of the device image formats stand, as far as the updater reads them.
namespace corvale {

// The kind of an image is also its slot in the package; -1 means none.
enum ImageKind : std::int32_t {
    kImageNone = -1,
    kImageTipa = 0,
    kImageUamc = 1,
    kImageFwup = 2,
    kImageFqi = 3,
    kImageAgpf2 = 4,
    kImageAgpf3 = 5,
    kImageModule = 256,
};

inline constexpr int kPackageSlotCount = 6;

// How the image locator and the checker recognise each image kind.
struct ImageKindInfo {
    ImageKind kind;
    std::string_view mark;      // four bytes
    std::uint32_t markOffset;
    std::uint32_t sizeLimit;    // largest accepted image size
};

inline constexpr std::array<ImageKindInfo, 6> kImageKinds = {{
    {kImageTipa, "TIPA", 0, 524288},
    {kImageUamc, "UAMC", 64, 5242880},
    {kImageFwup, "FWUP", 64, 524288},
    {kImageFqi, "FQI ", 64, 3145728},
    {kImageAgpf2, "AGPF", 0, 524288},
    {kImageAgpf3, "AGPF", 0, 524288},
}};

// For the package kinds 0-5 only.
constexpr const ImageKindInfo& KindInfo(ImageKind kind) { return kImageKinds[kind]; }

// "UAMC", "FWUP" and "FQI " images (kinds 1-3).
namespace offset64_layout {
inline constexpr std::uint32_t kMark = 64;
inline constexpr std::uint32_t kVersion = 68;
inline constexpr std::uint32_t kSize = 96;
inline constexpr std::uint32_t kHeaderLength = 100;   // shortest image whose fields can be read
inline constexpr std::uint32_t kScrambleFormat = 256;
inline constexpr std::uint32_t kBodyKey = 260;
inline constexpr std::uint32_t kBody = 512;
inline constexpr std::uint32_t kFlagFromEnd = 32;
inline constexpr std::uint32_t kCheckValueFromEnd = 30;
inline constexpr std::uint32_t kUncheckedTail = 28;    // bytes after the CRC range
inline constexpr std::uint32_t kCheckedMinimum = 544;  // shortest image with a body check
inline constexpr std::uint32_t kRequiredScrambleFormat = 2;
}  // namespace offset64_layout

// "AGPF" images (kinds 4 and 5).
namespace agpf_layout {
inline constexpr std::uint32_t kVersion = 4;
inline constexpr std::uint32_t kSubtype = 7;
inline constexpr std::uint32_t kBodyLength = 8;
inline constexpr std::uint32_t kHeaderLength = 12;
inline constexpr std::uint8_t kSubtypeKind4 = 2;
inline constexpr std::uint8_t kSubtypeKind5 = 3;
}  // namespace agpf_layout

// The identification block of a "TIPA" image (kind 0), relative to its 00 40 00 C0 anchor Q.
namespace tipa_layout {
inline constexpr std::array<std::uint8_t, 4> kBlockStart = {0x01, 'K', 'W', 'D'};
inline constexpr std::array<std::uint8_t, 4> kAnchor = {0x00, 0x40, 0x00, 0xC0};
inline constexpr std::uint32_t kAnchorWindow = 8;   // Q lies within M .. M+7
inline constexpr std::uint32_t kMonitorMark = 72;   // "MON1"
inline constexpr std::uint32_t kVersion = 76;
inline constexpr std::uint32_t kRevision = 80;      // must be '2'
inline constexpr std::uint32_t kBlockLength = 81;   // bytes needed from Q
}  // namespace tipa_layout

// "SIAM" module image (kind 256).
namespace module_layout {
inline constexpr std::string_view kMark = "SIAM";
inline constexpr std::uint32_t kModuleNumber = 4;
inline constexpr std::uint32_t kFormat = 16;
inline constexpr std::string_view kFormatText = "2000";
inline constexpr std::uint32_t kPayloadLength = 20;
inline constexpr std::uint32_t kPayload = 24;
inline constexpr std::uint32_t kPayloadLimit = 1048576;
}  // namespace module_layout

}  // namespace corvale
