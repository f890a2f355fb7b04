#pragma once

#include <string>

#include "package/package_check.h"

// The listing of a checked package that every tool prints: one line per image, in file
// order, "slot 2  FWUP  290672 bytes  version 3.14  check accepted".
namespace corvale {

// The words of the listing: English, unless a front end brings the user's language.
struct ListingWords {
    std::string slot = "slot";
    std::string bytes = "bytes";
    std::string version = "version";
    std::string check = "check";
    std::string accepted = "accepted";
    std::string bodyFailed = "body check failed (-7)";
    std::string notRecognised = "not recognised (-5)";
};

// The image checker's verdict in words: "accepted", "body check failed (-7)", "not recognised (-5)".
std::string CheckVerdict(int check, const ListingWords& words = {});

std::string ListPackage(const PackageCheck& check, const ListingWords& words = {});

}  // namespace corvale
