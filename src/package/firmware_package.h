#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "package/image_format.h"

namespace corvale {

// One image of the package: an owned copy of its bytes (null when the slot is empty), its
// size and its version text (empty until the image passes its check).
struct PackageSlot {
    std::unique_ptr<std::uint8_t[]> image;
    std::uint32_t size = 0;
    std::wstring versionText;

    bool IsFilled() const { return image != nullptr; }
};

// The firmware package split into one slot per image kind. An update borrows pointers to the
// slot copies, so the package must not be reloaded or released while an update runs.
class FirmwarePackage {
public:
    // Splits a package (a plain concatenation of images) into the slots. The caller releases
    // the slots first. The buffer is rewritten and restored during the image checks, so it
    // must be writable and not shared with another thread meanwhile. True if any slot is
    // filled afterwards; false at once if a copy cannot be allocated.
    bool Load(std::uint8_t* buffer, std::uint32_t length);

    void ReleaseAll();
    bool AnyFilled() const;

    std::array<PackageSlot, kPackageSlotCount> slots;
};

}  // namespace corvale
