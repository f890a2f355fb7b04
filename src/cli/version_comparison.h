#pragma once

#include <string>

#include "texts/language.h"
#include "workflow/version_rules.h"

// Which of two versions is newer, as far as the update rule can tell, and the sentence that
// says so when nothing needs an update.
namespace corvale::cli {

enum class VersionOrder { Same, DeviceOlder, DeviceNewer, Different };

VersionOrder CompareVersions(const std::wstring& device, const std::wstring& package);

// "the device already runs the package's firmware (UAMC 3.14, FWUP 3.14)" or "the device runs
// newer firmware than the package: UAMC device 3.16, package 3.14; ...", for the present slots,
// in `language`.
std::string NoUpdateReason(const VersionTexts& device, const VersionTexts& package, const SlotsPresent& present,
                           LanguageIndex language);

// One line per present image, "UAMC  3.12 -> 3.14", when the images' pairs are not all alike
// (a single device cell would hide the others); empty otherwise.
std::string ImagePairs(const VersionTexts& device, const VersionTexts& package, const SlotsPresent& present);

}  // namespace corvale::cli
