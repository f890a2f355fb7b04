#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "package/image_format.h"
#include "package/package_check.h"

// A package checked whole, once: what a run shows, chooses a device by and writes is what was
// checked, with no second look at the bytes on the way.
namespace corvale {

// Where a slot's image stands in the package, as the check found it.
struct CheckedSlot {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;  // 0: the package holds no image for the slot
    std::wstring version;

    bool IsFilled() const { return size != 0; }
};

class CheckedPackage {
public:
    // Takes the bytes and runs the whole-package check on them. The slots are filled only when
    // the package is accepted: a damaged package keeps its verdict and nothing to write.
    static CheckedPackage Check(std::vector<std::uint8_t> bytes);

    const PackageCheck& Verdict() const { return check_; }
    bool Accepted() const { return check_.Accepted(); }
    std::size_t Size() const { return bytes_.size(); }
    const std::array<CheckedSlot, kPackageSlotCount>& Slots() const { return slots_; }
    // The image of a filled slot, else null. Writable: the update checks each image again in
    // place as it writes it, and restores it.
    std::uint8_t* Image(std::size_t slot);

private:
    CheckedPackage() = default;

    std::vector<std::uint8_t> bytes_;
    PackageCheck check_;
    std::array<CheckedSlot, kPackageSlotCount> slots_{};
};

}  // namespace corvale
