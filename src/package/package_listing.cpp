#include "package/package_listing.h"

#include <sstream>

#include "package/firm_file.h"

namespace corvale {

namespace {

// The version texts are digits, points and letters: one byte per character.
std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

}  // namespace

std::string CheckVerdict(int check) {
    switch (check) {
    case kCheckAccepted: return "accepted";
    case kCheckBodyFailed: return "body check failed (-7)";
    default: return "not recognised (-5)";
    }
}

std::string ListPackage(const PackageCheck& check) {
    std::ostringstream out;
    for (const PackageImage& image : check.images) {
        out << "slot " << image.slot << "  " << image.mark << "  " << image.size << " bytes  version "
            << (image.version.empty() ? std::string("-") : Narrow(image.version)) << "  check "
            << CheckVerdict(image.check) << "\n";
    }
    return out.str();
}

}  // namespace corvale
