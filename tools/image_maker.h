#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "package/image_format.h"

// Builds device images for tests, fuzz seeds and the default package: valid ones that the
// checker accepts, and deliberately broken ones. Contents are deterministic per seed.
namespace corvale::maker {

enum class Defect {
    kNone,
    kWrongCheckValue,  // check value off by one bit: the body check fails
    kCorruptBody,      // one body byte changed after the check value was solved
};

struct ImageSpec {
    ImageKind kind = kImageUamc;
    // Whole image in bytes. Kinds 1-3 need at least 544, "AGPF" 12, "TIPA" 149.
    std::uint32_t size = 4096;
    // Up to 4 characters for kinds 0-3 (zero-filled); two decimal digits for "AGPF".
    std::string versionText = "3.14";
    std::uint16_t bodyCheckFlag = 1;
    std::uint32_t scrambleFormat = 2;
    std::array<std::uint8_t, 8> key = {0x5A, 0x13, 0xC7, 0x8E, 0x21, 0xF4, 0x69, 0xB0};
    std::uint32_t seed = 1;
    Defect defect = Defect::kNone;
};

// Why these parameters cannot make an image; empty when they can.
std::string ValidateSpec(const ImageSpec& spec);
// The image, or nothing when ValidateSpec reports a problem.
std::vector<std::uint8_t> MakeImage(const ImageSpec& spec);

// A "SIAM" module image: header plus `payloadLength` seeded bytes.
std::vector<std::uint8_t> MakeModuleImage(std::uint32_t moduleNumber, std::uint32_t payloadLength,
                                          std::uint32_t seed);

// Where the identification block of a made "TIPA" image starts (its 0x01 "KWD" marker); the
// anchor Q follows right after it.
inline constexpr std::uint32_t kTipaBlockOffset = 64;

// The package a build embeds: the shape of the released one, with made-up contents.
inline constexpr std::uint32_t kDefaultUamcSize = 2741192;
inline constexpr std::uint32_t kDefaultFwupSize = 290672;
inline constexpr const char* kDefaultVersionText = "3.14";
std::vector<ImageSpec> DefaultPackageSpecs();
std::vector<std::uint8_t> MakeDefaultPackage();

}  // namespace corvale::maker
