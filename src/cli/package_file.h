#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvale::cli {

// Reads a firmware package file whole. On failure `error` says why in plain words (missing,
// a directory, empty, unreadable, too large) and nothing is returned.
bool ReadPackageFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);

// True when the bytes hold at least one image the updater can place in a slot.
bool IsFirmwarePackage(const std::vector<std::uint8_t>& bytes);

}  // namespace corvale::cli
