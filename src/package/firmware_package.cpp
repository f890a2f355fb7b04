#include "package/firmware_package.h"

#include <cstring>
#include <new>
#include <optional>

#include "package/firm_file.h"
#include "package/image_bytes.h"
#include "package/version_text.h"

namespace corvale {
namespace {

struct ImageAt {
    ImageKind kind;
    std::uint32_t size;
};

bool MarkIs(const std::uint8_t* at, std::string_view mark) {
    return std::memcmp(at, mark.data(), mark.size()) == 0;
}

// Kind and size of the image at `at` by its marks. Nothing when no mark matches, when an
// "AGPF" subtype belongs to no slot, or when the size field is shorter than the fields read or
// reaches past the package: the split ends there.
std::optional<ImageAt> FindImage(const std::uint8_t* at, std::uint32_t remaining) {
    if (remaining < 4) return std::nullopt;
    if (MarkIs(at, KindInfo(kImageTipa).mark)) return ImageAt{kImageTipa, remaining};

    std::uint64_t size = 0;
    ImageKind kind = kImageNone;
    if (MarkIs(at, KindInfo(kImageAgpf2).mark)) {
        using namespace agpf_layout;
        if (remaining < kHeaderLength) return std::nullopt;
        const std::uint8_t subtype = at[kSubtype];
        if (subtype == kSubtypeKind4) kind = kImageAgpf2;
        else if (subtype == kSubtypeKind5) kind = kImageAgpf3;
        else return std::nullopt;
        size = std::uint64_t{ReadLittleEndian32(at + kBodyLength)} + kHeaderLength;
    } else {
        using namespace offset64_layout;
        if (remaining < kHeaderLength) return std::nullopt;
        for (ImageKind k : {kImageUamc, kImageFwup, kImageFqi}) {
            if (MarkIs(at + kMark, KindInfo(k).mark)) kind = k;
        }
        if (kind == kImageNone) return std::nullopt;
        size = ReadLittleEndian32(at + kSize);
        if (size < kHeaderLength) return std::nullopt;
    }
    if (size > remaining) return std::nullopt;
    return ImageAt{kind, static_cast<std::uint32_t>(size)};
}

}  // namespace

bool FirmwarePackage::Load(std::uint8_t* buffer, std::uint32_t length) {
    std::uint8_t* at = buffer;
    std::uint32_t remaining = buffer ? length : 0;
    for (int round = 0; round < kPackageSlotCount; ++round) {
        const auto found = FindImage(at, remaining);
        if (!found) break;

        PackageSlot& slot = slots[found->kind];
        std::unique_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[found->size]);
        if (!copy) return false;
        std::memcpy(copy.get(), at, found->size);
        slot.image = std::move(copy);
        slot.size = found->size;

        // The check runs on the package bytes, not on the copy.
        CFirmFile checker;
        if (checker.CheckImage(at, found->size) == kCheckAccepted) {
            char text[8];
            checker.GetVersionText(text);
            slot.versionText = SlotVersionText(text);
        }

        if (found->size == remaining) break;
        at += found->size;
        remaining -= found->size;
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
