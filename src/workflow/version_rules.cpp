/*
 * Reads the device's component versions into slot-indexed arrays and compares them with the
 * package's, as numbers rather than text. The slot check ends at the first filled slot that needs
 * writing. The display rule tests only for equality, so it can show a newer device version as not
 * current.
 */
#include "workflow/version_rules.h"

#include <string_view>

#include "commands/typed_commands.h"
#include "package/version_text.h"

namespace corvale {

namespace {

// The class of a version number, from its lowest byte.
int VersionClass(std::uint32_t number) {
    const auto last = static_cast<unsigned char>(number & 0xFF);
    if (last >= 'A' && last <= 'Z') return 2;
    if (last >= 'a' && last <= 'z') return 1;
    return 0;
}

}  // namespace

VersionTexts ReadDeviceVersions(CommandRunner& scope) {
    VersionTexts versions;
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        // A failed read marks only its own slot and the loop goes on. Slots 4 and 5 send the same
        // selector twice.
        versions[slot] = ReadVersionText(scope, kVersionSelectors[slot]).value_or(kUnreadVersion);
    }
    return versions;
}

bool VersionNeedsUpdate(const std::wstring& device, const std::wstring& package) {
    const std::uint32_t d = VersionTextToNumber(std::wstring_view(device));
    const std::uint32_t p = VersionTextToNumber(std::wstring_view(package));
    const int deviceClass = VersionClass(d);
    if (deviceClass != VersionClass(p)) return true;
    // Order is ignored here: low bytes 0x42 on the device and 0x41 in the package still give true.
    if (deviceClass != 0) return d != p;
    return d < p;
}

bool AnySlotNeedsUpdate(const VersionTexts& device, const VersionTexts& package, const SlotsPresent& present) {
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (present[slot] && VersionNeedsUpdate(device[slot], package[slot])) return true;
    }
    return false;
}

std::optional<std::wstring> DeviceCellText(const VersionTexts& device, const VersionTexts& package,
                                           const SlotsPresent& present) {
    if (!present[1]) return std::nullopt;
    if (!present[2]) return device[1];
    const bool firstCurrent = VersionTextToNumber(std::wstring_view(device[1])) == VersionTextToNumber(std::wstring_view(package[1]));
    const bool secondDiffers = VersionTextToNumber(std::wstring_view(device[2])) != VersionTextToNumber(std::wstring_view(package[2]));
    // With device 3.14 and 3.12 against package 3.14 and 3.14, this shows 3.12; if both slots
    // differ, slot 1 wins.
    return firstCurrent && secondDiffers ? device[2] : device[1];
}

}  // namespace corvale
