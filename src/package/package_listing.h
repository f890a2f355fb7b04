#pragma once

#include <string>

#include "package/package_check.h"

// The listing of a checked package that every tool prints: one line per image, in file
// order, "slot 2  FWUP  290672 bytes  version 3.14  check accepted".
namespace corvale {

// The image checker's verdict in words: "accepted", "body check failed (-7)", "not recognised (-5)".
std::string CheckVerdict(int check);

std::string ListPackage(const PackageCheck& check);

}  // namespace corvale
