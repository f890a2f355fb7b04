#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvale::cli {

// One line per image of a package: slot, mark, size, version text and the image check's
// verdict. Empty when the bytes hold no image the updater can place in a slot.
std::string DescribePackage(const std::vector<std::uint8_t>& bytes);

}  // namespace corvale::cli
