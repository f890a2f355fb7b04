#pragma once

#include <cstdint>

namespace corvale {

// The overall percentage of an update from one image's progress `value`: image `currentImage`
// of `imageTotal` (not 0) counts 100 per image. With two images, value 50 of image 1 is 75.
inline unsigned OverallPercent(int value, std::uint32_t currentImage, std::uint32_t imageTotal) {
    return (static_cast<unsigned>(value) + currentImage * 100u) / imageTotal;
}

}  // namespace corvale
