#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/device_list.h"
#include "workflow/update_controller.h"

// What `corvale-fwupdate status` prints: the device's presence and mode, each package
// image's version beside the device's, and whether an update is needed.
namespace corvale::cli {

struct StatusReport {
    int deviceState = 0;  // 0 absent, 1 normal mode, 2 update mode
    bool busy = false;    // another program is updating the device: nothing was asked of it
    std::optional<FoundDevice> device;  // where it was found, when the bus says
    std::string packageSource;          // "built-in" or the package file's path
    VersionTexts deviceVersions;
    VersionTexts packageVersions;
    std::array<bool, kSlotCount> present{};

    static StatusReport From(const UpdateController& controller, int deviceState);
    bool UpdateNeeded() const;
};

// {"UAMC": "3.12", "FWUP": "3.12"}: the versions of the present slots by image mark.
nlohmann::json VersionsJson(const VersionTexts& versions, const SlotsPresent& present);

std::string FormatStatusText(const StatusReport& report);
nlohmann::json StatusJson(const StatusReport& report);

}  // namespace corvale::cli
