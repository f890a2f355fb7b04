#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Which component a firmware image is for, and the version text the image carries. The
// target byte of a transfer's start request names the component; the image must carry that
// component's mark.
namespace corvale::virt {

struct ImageTarget {
    std::uint8_t target;    // target byte of the start request
    const char* mark;       // the image's four-letter mark
    std::uint8_t selector;  // version read selector of the component
};

// The target's row, or null for a target byte the device does not know.
const ImageTarget* FindImageTarget(std::uint8_t target);

// The version text of an image sent for `target`: 4 characters for the offset-64 images and
// "TIPA", 2 for "AGPF". Empty when the image does not carry the target's mark or is too short
// for the fields read.
std::optional<std::string> ImageVersionText(std::uint8_t target, const std::uint8_t* image, std::size_t size);

}  // namespace corvale::virt
