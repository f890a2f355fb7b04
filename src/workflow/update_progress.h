#pragma once

#include <cstdint>

// How far an update has come, the way a "done of total" progress says it: the overall
// percentage (progress_percent.h), and the image being written with the bytes of it that the
// device has accepted, exactly, of the image's size.
namespace corvale {

struct UpdateProgress {
    unsigned percent = 0;
    std::uint32_t image = 0;  // its index in the update's job, in the package's slot order
    std::uint32_t bytesDone = 0;
    std::uint32_t imageSize = 0;
};

}  // namespace corvale
