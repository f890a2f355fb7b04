/*
 * Walks a concatenation of images from front to back, copying each located image into the slot of
 * its kind and adding a version text once the image check accepts it. A refused image still fills
 * its slot, but gains no version text.
 */
#include "package/firmware_package.h"

#include <cstring>
#include <new>

#include "package/firm_file.h"
#include "package/image_locator.h"
#include "package/version_text.h"

namespace corvale {

bool FirmwarePackage::Load(std::uint8_t* buffer, std::uint32_t length) {
    std::uint8_t* at = buffer;
    // A null buffer counts as zero bytes, so the first round finds no mark and the result reports
    // the slots as they stood.
    std::uint32_t remaining = buffer ? length : 0;
    for (int round = 0; round < kPackageSlotCount; ++round) {
        const LocatedImage found = LocateImage(at, remaining);
        if (found.outcome != LocateOutcome::Found) break;
        const auto size = static_cast<std::uint32_t>(found.size);

        PackageSlot& slot = slots[found.kind];
        std::unique_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[size]);
        if (!copy) return false;
        std::memcpy(copy.get(), at, size);
        slot.image = std::move(copy);
        slot.size = size;

        // The check runs on the package bytes, not on the copy.
        CFirmFile checker;
        if (checker.CheckImage(at, size) == kCheckAccepted) {
            char text[8];
            checker.GetVersionText(text);
            slot.versionText = SlotVersionText(text);
        }

        if (size == remaining) break;
        // A found size is at most the remaining bytes, so the subtraction below cannot wrap.
        at += size;
        remaining -= size;
    }
    return AnyFilled();
}

void FirmwarePackage::ReleaseAll() {
    for (auto& slot : slots) slot = PackageSlot{};
}

bool FirmwarePackage::AnyFilled() const {
    for (const auto& slot : slots) {
        if (slot.IsFilled()) return true;
    }
    return false;
}

}  // namespace corvale
