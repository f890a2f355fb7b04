/*
 * Compares the embedded package byte for byte with the one the maker generates, then runs it
 * through the check. It must be accepted with just the UAMC and FWUP slots filled, at the maker's
 * default sizes.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "package/embedded_package.h"
#include "image_maker.h"
#include "package/checked_package.h"

namespace corvale {
namespace {

TEST(EmbeddedPackage, IsTheDefaultPackageAndIsAccepted) {
    const std::span<const std::uint8_t> embedded = EmbeddedPackage();
    std::vector<std::uint8_t> bytes(embedded.begin(), embedded.end());
    EXPECT_EQ(bytes, maker::MakeDefaultPackage());

    // The move empties bytes, so the comparison above has to come first.
    const CheckedPackage package = CheckedPackage::Check(std::move(bytes));
    ASSERT_TRUE(package.Accepted());
    for (int kind = 0; kind < kPackageSlotCount; ++kind) {
        const bool expected = kind == kImageUamc || kind == kImageFwup;
        EXPECT_EQ(package.Slots()[kind].IsFilled(), expected) << kind;
        if (expected) {
            EXPECT_EQ(package.Slots()[kind].version, L"3.14");
        }
    }
    EXPECT_EQ(package.Slots()[kImageUamc].size, maker::kDefaultUamcSize);
    EXPECT_EQ(package.Slots()[kImageFwup].size, maker::kDefaultFwupSize);
}

}  // namespace
}  // namespace corvale
