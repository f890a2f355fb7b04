#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/image_maker.h"

// A package that a program writes in moments: two images, slots 1 and 2, of 6000 bytes unless
// a test needs more blocks per image.
namespace corvale::test_support {

inline constexpr std::uint32_t kSmallImage = 6000;

inline std::vector<std::uint8_t> SmallPackage(const std::string& version, std::uint32_t imageSize = kSmallImage) {
    std::vector<std::uint8_t> package;
    for (ImageKind kind : {kImageUamc, kImageFwup}) {
        maker::ImageSpec spec;
        spec.kind = kind;
        spec.size = imageSize;
        spec.versionText = version;
        const std::vector<std::uint8_t> image = maker::MakeImage(spec);
        package.insert(package.end(), image.begin(), image.end());
    }
    return package;
}

inline void WritePackage(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace corvale::test_support
