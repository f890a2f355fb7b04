#pragma once

#include <string>

#include "package/package_check.h"

namespace corvale::cli {

// One line per image of a checked package: slot, mark, size, version text and the image
// check's verdict.
std::string DescribePackage(const PackageCheck& check);

}  // namespace corvale::cli
