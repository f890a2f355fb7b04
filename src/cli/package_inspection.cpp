/*
 * Turns a package check into plain text, one line per image in the order the check lists them.
 */
#include "cli/package_inspection.h"

#include "cli/utf8.h"
#include "package/firm_file.h"

namespace corvale::cli {

namespace {

const char* Verdict(int check) {
    switch (check) {
    case kCheckAccepted: return "ok";
    case kCheckBodyFailed: return "body check failed";
    default: return "not recognised";
    }
}

}  // namespace

std::string DescribePackage(const PackageCheck& check) {
    std::string text;
    for (const PackageImage& image : check.images) {
        const std::string version = ToUtf8(image.version);
        // Slot 2, mark FWUP, 4096 bytes, no version and an accepted check give "slot 2  FWUP  4096
        // bytes  version -  ok".
        text += "slot " + std::to_string(image.slot) + "  " + std::string(image.mark) + "  " +
                std::to_string(image.size) + " bytes  version " + (version.empty() ? "-" : version) + "  " +
                Verdict(image.check) + "\n";
    }
    return text;
}

}  // namespace corvale::cli
