#pragma once

#include <string>

#include "workflow/update_controller.h"

// What `corvale-fwupdate status` prints: the device's presence and mode, each package
// image's version beside the device's, and whether an update is needed.
namespace corvale::cli {

struct StatusReport {
    int deviceState = 0;  // 0 absent, 1 normal mode, 2 update mode
    VersionTexts deviceVersions;
    VersionTexts packageVersions;
    std::array<bool, kSlotCount> present{};

    static StatusReport From(const UpdateController& controller, int deviceState);
    bool UpdateNeeded() const;
};

std::string FormatStatusText(const StatusReport& report);
std::string FormatStatusJson(const StatusReport& report);

}  // namespace corvale::cli
