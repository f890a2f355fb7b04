#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "image_maker.h"
#include "package/checked_package.h"

namespace corvale {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Image(ImageKind kind, std::uint32_t size, std::string version, maker::Defect defect = maker::Defect::kNone) {
    return maker::MakeImage(
        {.kind = kind, .size = size, .versionText = std::move(version), .seed = size, .defect = defect});
}

Bytes Join(std::initializer_list<Bytes> pieces) {
    Bytes joined;
    for (const Bytes& piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
    return joined;
}

std::vector<std::size_t> FilledSlots(const CheckedPackage& package) {
    std::vector<std::size_t> filled;
    for (std::size_t slot = 0; slot < package.Slots().size(); ++slot) {
        if (package.Slots()[slot].IsFilled()) filled.push_back(slot);
    }
    return filled;
}

// Out of slot order and padded at the end: a slot placed by file order, or sized to the end of
// the file, lands elsewhere than the check found its image.
TEST(CheckedPackageTest, EachSlotHoldsTheImageWhereTheCheckFoundIt) {
    const Bytes bytes = Join({Image(kImageFwup, 2000, "0.12"), Image(kImageAgpf2, 500, "07"),
                              Image(kImageUamc, 3000, "3.14"), Bytes(64, 0xFF)});
    CheckedPackage package = CheckedPackage::Check(bytes);
    ASSERT_TRUE(package.Accepted());
    EXPECT_EQ(package.Size(), bytes.size());
    ASSERT_EQ(package.Verdict().images.size(), 3u);
    EXPECT_EQ(FilledSlots(package), (std::vector<std::size_t>{kImageUamc, kImageFwup, kImageAgpf2}));
    for (const PackageImage& image : package.Verdict().images) {
        SCOPED_TRACE(image.mark);
        const auto slot = static_cast<std::size_t>(image.slot);
        const CheckedSlot& checked = package.Slots()[slot];
        EXPECT_EQ(checked.offset, image.offset);
        EXPECT_EQ(checked.size, image.size);
        EXPECT_EQ(checked.version, image.version);
        EXPECT_FALSE(checked.version.empty());
        ASSERT_NE(package.Image(slot), nullptr);
        const auto start = bytes.begin() + image.offset;
        EXPECT_TRUE(std::equal(start, start + image.size, package.Image(slot)));
    }
    EXPECT_EQ(package.Image(kImageTipa), nullptr);
}

TEST(CheckedPackageTest, ARefusedPackageKeepsItsVerdictAndOffersNothingToWrite) {
    const Bytes uamc = Image(kImageUamc, 3000, "3.14");
    const Bytes fwup = Image(kImageFwup, 2000, "0.12");
    struct Case {
        const char* name;
        Bytes bytes;
        PackageProblem problem;
    };
    const Case cases[] = {
        {"a damaged second image", Join({uamc, Image(kImageFwup, 2000, "0.12", maker::Defect::kCorruptBody)}),
         PackageProblem::ImageRefused},
        {"the last image cut off", Join({uamc, Bytes(fwup.begin(), fwup.end() - 1)}), PackageProblem::ImageCutOff},
        {"unknown bytes after an image", Join({uamc, Bytes(100, 0x55), fwup}), PackageProblem::UnknownBytes},
        {"no bytes", Bytes{}, PackageProblem::NoImage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckedPackage package = CheckedPackage::Check(c.bytes);
        EXPECT_FALSE(package.Accepted());
        EXPECT_EQ(package.Verdict().problem, c.problem);
        EXPECT_TRUE(FilledSlots(package).empty());
        for (std::size_t slot = 0; slot < package.Slots().size(); ++slot) EXPECT_EQ(package.Image(slot), nullptr);
    }
}

}  // namespace
}  // namespace corvale
