/*
 * Takes over a package's bytes, checks them once and notes where each accepted image lies, so that
 * Image can point into those same bytes.
 */
#include "package/checked_package.h"

#include <limits>
#include <utility>

namespace corvale {

CheckedPackage CheckedPackage::Check(std::vector<std::uint8_t> bytes) {
    CheckedPackage package;
    package.bytes_ = std::move(bytes);
    // Without this bound the cast below would wrap: 4 GiB plus 10 bytes would be checked as 10.
    if (package.bytes_.size() > std::numeric_limits<std::uint32_t>::max()) {
        // Past the reach of an image's 32-bit offsets: no package the device could take.
        package.check_.problem = PackageProblem::NoImage;
        return package;
    }
    package.check_ = CheckPackage(package.bytes_.data(), static_cast<std::uint32_t>(package.bytes_.size()));
    if (!package.check_.Accepted()) return package;
    for (const PackageImage& image : package.check_.images) {
        package.slots_[static_cast<std::size_t>(image.slot)] = CheckedSlot{image.offset, image.size, image.version};
    }
    return package;
}

std::uint8_t* CheckedPackage::Image(std::size_t slot) {
    if (slot >= slots_.size() || !slots_[slot].IsFilled()) return nullptr;
    // Points into bytes_ itself, so writing through it changes the package.
    return bytes_.data() + slots_[slot].offset;
}

}  // namespace corvale
