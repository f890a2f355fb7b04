#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Small device images of the offset-64 kinds ("UAMC", "FWUP", "FQI "), without a body check,
// for tests that write firmware without the full-size package.
namespace corvale::test_support {

inline std::vector<std::uint8_t> Offset64Image(const char (&mark)[5], const std::string& version,
                                               std::uint32_t size = 9000) {
    std::vector<std::uint8_t> image(size);
    for (std::uint32_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::memcpy(image.data() + 64, mark, 4);
    std::memcpy(image.data() + 68, version.data(), 4);
    for (int i = 0; i < 4; ++i) image[96 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    // bodyCheckFlag 0: the image carries no body check.
    image[size - 32] = 0;
    image[size - 31] = 0;
    return image;
}

}  // namespace corvale::test_support
