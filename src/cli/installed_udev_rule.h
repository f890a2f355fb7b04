#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Whether the udev rule that lets the user open the device is installed already, so that a
// user who may not open it is told what is missing instead of being handed the rule to write.
namespace corvale::cli {

// The rule's path as the system names it: /etc/udev/rules.d/70-corvale.rules, which udev reads
// in place of the packaged one of the same name, else the packaged
// /usr/lib/udev/rules.d/70-corvale.rules. Nothing when neither is there, or when the one in
// /etc masks the packaged one (a link to /dev/null, an empty file). The paths are looked up
// under `root`, the system's "/" but in tests.
std::optional<std::string> InstalledUdevRule(const std::filesystem::path& root);

}  // namespace corvale::cli
