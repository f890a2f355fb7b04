#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/wording.h"
#include "package/package_check.h"

namespace corvale::cli {

// Reads a firmware package file whole. On failure `error` says why in plain words (missing,
// a directory, empty, unreadable, too large) and nothing is returned.
bool ReadPackageFile(const std::string& path, std::vector<std::uint8_t>& bytes, Wording& error);

// Why the package file `path` (empty: the built-in package) must not be written, in one
// line, or empty when it may: every image in it is whole and passes its check.
Wording PackageRefusal(const std::string& path, const PackageCheck& check);

}  // namespace corvale::cli
