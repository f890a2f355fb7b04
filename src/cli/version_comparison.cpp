/*
 * Compares version texts of device and package and words the result. CompareVersions works on the
 * numbers made from the texts and ranks them only when neither carries a letter; NoUpdateReason
 * uses it to separate equal slots from the rest. ImagePairs compares the raw texts instead and
 * looks only for differences between the slots.
 */
#include "cli/version_comparison.h"

#include "cli/utf8.h"
#include "cli/wording.h"
#include "package/image_format.h"
#include "package/version_text.h"
#include "texts/text_ids.h"

namespace corvale::cli {

namespace {

// 2 upper-case letter at the end, 1 lower-case, 0 none (as the update rule reads them).
int LetterClass(std::uint32_t number) {
    const auto low = static_cast<char>(number & 0xFF);
    if (low >= 'A' && low <= 'Z') return 2;
    if (low >= 'a' && low <= 'z') return 1;
    return 0;
}

std::string Mark(std::size_t slot) { return std::string(kImageKinds[slot].mark); }

}  // namespace

VersionOrder CompareVersions(const std::wstring& device, const std::wstring& package) {
    const std::uint32_t d = VersionTextToNumber(std::wstring_view(device));
    const std::uint32_t p = VersionTextToNumber(std::wstring_view(package));
    // Tested before the letters, so equal versions are Same even when they end in one.
    if (d == p) return VersionOrder::Same;
    // A letter on either side rules out an order, whichever number is larger.
    if (LetterClass(d) != 0 || LetterClass(p) != 0) return VersionOrder::Different;
    return d < p ? VersionOrder::DeviceOlder : VersionOrder::DeviceNewer;
}

std::string NoUpdateReason(const VersionTexts& device, const VersionTexts& package, const SlotsPresent& present,
                           LanguageIndex language) {
    std::string same;
    std::string newer;
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (!present[slot]) continue;
        const std::string d = ToUtf8(device[slot]);
        const std::string p = ToUtf8(package[slot]);
        if (CompareVersions(device[slot], package[slot]) == VersionOrder::Same) {
            same += (same.empty() ? "" : ", ") + Mark(slot) + " " + d;
        } else {
            if (!newer.empty()) newer += "; ";
            newer += Text(text::kDeviceAndPackage, {Mark(slot), d, p}, language);
        }
    }
    // One slot that is not Same is enough to leave the equal ones out: with UAMC equal and FWUP
    // not, the sentence names FWUP alone.
    if (newer.empty()) return Text(text::kAlreadyCurrent, {same}, language);
    return Text(text::kDeviceNewer, {newer}, language);
}

std::string ImagePairs(const VersionTexts& device, const VersionTexts& package, const SlotsPresent& present) {
    std::string lines;
    std::wstring firstDevice;
    std::wstring firstPackage;
    bool first = true;
    bool alike = true;
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (!present[slot]) continue;
        if (first) {
            firstDevice = device[slot];
            firstPackage = package[slot];
            first = false;
        }
        // Each present slot is held against the first one: 3.12 -> 3.14 twice stays alike, while
        // 3.12 -> 3.14 beside 3.13 -> 3.14 does not.
        alike = alike && device[slot] == firstDevice && package[slot] == firstPackage;
        const std::string d = ToUtf8(device[slot]);
        lines += "  " + Mark(slot) + "  " + (d.empty() ? "-" : d) + " -> " + ToUtf8(package[slot]) + "\n";
    }
    // With one present slot or none, nothing can differ and the result is empty.
    return alike ? std::string() : lines;
}

}  // namespace corvale::cli
