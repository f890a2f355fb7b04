#pragma once

#include <array>
#include <cstdint>

#include "commands/firmware_transfer.h"
#include "base/message_target.h"

// What the Start command hands to the update thread: the images of the package (borrowed:
// the package must not change until the result has arrived), the progress callback, and
// where to post the result.
namespace corvale {

struct UpdateJobImage {
    std::uint8_t* image = nullptr;  // writable: the image check descrambles it in place and restores it
    std::uint32_t imageSize = 0;
    ProgressCallback progress = nullptr;
    void* progressContext = nullptr;
};

struct UpdateJob {
    static constexpr std::uint32_t kMaxImages = 6;

    // Packed from entry 0 in the package's slot order; at least one (Start is offered only for
    // a package with images).
    std::array<UpdateJobImage, kMaxImages> images{};
    std::uint32_t imageCount = 0;
    MessageTarget* notifyWindow = nullptr;
    unsigned doneMessage = 0;
};

}  // namespace corvale
