#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "commands/command_runner.h"

// How the device's versions are read, compared with the package's and shown.
namespace corvale {

inline constexpr std::size_t kSlotCount = 6;
using VersionTexts = std::array<std::wstring, kSlotCount>;
using SlotsPresent = std::array<bool, kSlotCount>;

// Selector of command 11 for each package slot (slots 4 and 5 share one component).
inline constexpr std::array<std::uint8_t, kSlotCount> kVersionSelectors = {0x00, 0x21, 0x20, 0x22, 0x01, 0x01};

// The device's version of a component whose read failed.
inline constexpr const wchar_t* kUnreadVersion = L"---";

// The device's versions of the six slots' components, read through one scope (the connection
// stays held between the reads); kUnreadVersion where a read failed.
VersionTexts ReadDeviceVersions(CommandRunner& scope);

// True when the device's version of a component needs the package's: versions whose last
// characters fall in different classes (no letter, lower-case, upper-case letter) always do,
// two of the same letter class whenever they differ, two plain numbers only when the
// device's is the older one.
bool VersionNeedsUpdate(const std::wstring& device, const std::wstring& package);

// True when any slot that holds an image needs an update; empty slots are not looked at.
bool AnySlotNeedsUpdate(const VersionTexts& device, const VersionTexts& package, const SlotsPresent& present);

// What the single device cell shows, or none when it keeps its text (no image in slot 1):
// the device's slot 1 version, or its slot 2 version when slot 1 is current and slot 2 not.
std::optional<std::wstring> DeviceCellText(const VersionTexts& device, const VersionTexts& package,
                                           const SlotsPresent& present);

}  // namespace corvale
