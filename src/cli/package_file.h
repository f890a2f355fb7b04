#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/package_check.h"

namespace corvale::cli {

// Reads a firmware package file whole. On failure `error` says why in plain words (missing,
// a directory, empty, unreadable, too large) and nothing is returned.
bool ReadPackageFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);

// Why the package `name` must not be written, in one line, or empty when it may: every
// image in it is whole and passes its check.
std::string PackageRefusal(const std::string& name, const PackageCheck& check);

}  // namespace corvale::cli
