// The whole-package check and the image checker on arbitrary bytes, and an accepted package's
// slots walked as the update walks them.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "package/checked_package.h"
#include "package/firm_file.h"

using namespace corvale;

namespace {

// The checks descramble in place and must leave the caller's bytes as they found them.
void RequireUnchanged(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after) {
    if (before != after) std::abort();
}

// The images an accepted package lists tile it from its start up to the padding, and each slot
// points at the last image of its kind: what the update writes is what the check passed.
void RequireAcceptedLayout(const CheckedPackage& package) {
    const PackageCheck& check = package.Verdict();
    if (check.images.empty() || check.images.size() > kPackageSlotCount) std::abort();
    std::uint64_t end = 0;
    std::array<const PackageImage*, kPackageSlotCount> last{};
    for (const PackageImage& image : check.images) {
        if (image.offset != end || image.size == 0 || image.check != kCheckAccepted) std::abort();
        if (image.slot < 0 || image.slot >= kPackageSlotCount) std::abort();
        end += image.size;
        last[static_cast<std::size_t>(image.slot)] = &image;
    }
    if (end + check.trailingBytes != package.Size()) std::abort();
    for (std::size_t slot = 0; slot < kPackageSlotCount; ++slot) {
        const CheckedSlot& checked = package.Slots()[slot];
        if (!last[slot]) {
            if (checked.IsFilled()) std::abort();
            continue;
        }
        if (checked.offset != last[slot]->offset || checked.size != last[slot]->size ||
            checked.version != last[slot]->version)
            std::abort();
    }
}

// Each filled slot as the update takes it: in slot order, the image checked again in place.
void WalkAsTheUpdate(CheckedPackage& package, const std::vector<std::uint8_t>& input) {
    for (std::size_t slot = 0; slot < kPackageSlotCount; ++slot) {
        const CheckedSlot checked = package.Slots()[slot];
        std::uint8_t* image = package.Image(slot);
        if (!checked.IsFilled()) {
            if (image) std::abort();
            continue;
        }
        if (!image || static_cast<std::uint64_t>(checked.offset) + checked.size > package.Size()) std::abort();
        const auto start = input.begin() + checked.offset;
        if (!std::equal(start, start + checked.size, image)) std::abort();
        CFirmFile checker;
        if (checker.CheckImage(image, checked.size) != kCheckAccepted) std::abort();
        std::uint32_t accepted = 0;
        checker.GetData(&accepted);
        if (accepted != checked.size || !std::equal(start, start + checked.size, image)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> input(data, data + size);
    const auto length = static_cast<std::uint32_t>(size);

    CheckedPackage package = CheckedPackage::Check(input);
    if (package.Size() != size) std::abort();
    if (package.Accepted()) {
        RequireAcceptedLayout(package);
    } else {
        for (const CheckedSlot& slot : package.Slots()) {
            if (slot.IsFilled()) std::abort();
        }
    }
    WalkAsTheUpdate(package, input);

    std::vector<std::uint8_t> image(input);
    CFirmFile checker;
    const int check = checker.CheckImage(image.data(), length);
    RequireUnchanged(input, image);
    if (check != kCheckAccepted && check != kCheckNotRecognised && check != kCheckBodyFailed) std::abort();
    std::uint32_t accepted = 0;
    checker.GetData(&accepted);
    if (check == kCheckAccepted && accepted != length) std::abort();

    CFirmFile moduleChecker;
    const int module = moduleChecker.CheckModuleImage(input.data(), length);
    if (module != kCheckAccepted && module != kCheckNotRecognised) std::abort();
    if (module == kCheckAccepted) {
        std::uint32_t payload = 0;
        const std::uint8_t* bytes = moduleChecker.GetData(&payload);
        if (payload > length || (payload > 0 && !bytes)) std::abort();
    }
    return 0;
}
