/*
 * Turns a finished package check into text, one line for each recorded image, refused ones
 * included. It reads only the image list, so an image that ended the walk before being recorded
 * does not appear; DescribeProblem reports that.
 */
#include "package/package_listing.h"

#include <sstream>

#include "package/firm_file.h"

namespace corvale {

namespace {

// The version texts are digits, points and letters: one byte per character.
std::string Narrow(const std::wstring& text) {
    std::string narrow;
    // Anything outside ASCII becomes a single "?", which keeps one byte per character.
    for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

}  // namespace

std::string CheckVerdict(int check, const ListingWords& words) {
    switch (check) {
    case kCheckAccepted: return words.accepted;
    case kCheckBodyFailed: return words.bodyFailed;
    // The -5 result lands here, as would any code added later.
    default: return words.notRecognised;
    }
}

std::string ListPackage(const PackageCheck& check, const ListingWords& words) {
    std::ostringstream out;
    for (const PackageImage& image : check.images) {
        out << words.slot << ' ' << image.slot << "  " << image.mark << "  " << image.size << ' ' << words.bytes << "  "
            << words.version << ' ' << (image.version.empty() ? std::string("-") : Narrow(image.version)) << "  "
            << words.check << ' ' << CheckVerdict(image.check, words) << "\n";
    }
    return out.str();
}

}  // namespace corvale
