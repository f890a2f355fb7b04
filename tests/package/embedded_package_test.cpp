#include <gtest/gtest.h>

#include <vector>

#include "package/embedded_package.h"
#include "image_maker.h"
#include "package/firmware_package.h"

namespace corvale {
namespace {

TEST(EmbeddedPackage, IsTheDefaultPackageAndLoads) {
    const std::span<const std::uint8_t> embedded = EmbeddedPackage();
    std::vector<std::uint8_t> bytes(embedded.begin(), embedded.end());
    EXPECT_EQ(bytes, maker::MakeDefaultPackage());

    FirmwarePackage package;
    ASSERT_TRUE(package.Load(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    for (int kind = 0; kind < kPackageSlotCount; ++kind) {
        const bool expected = kind == kImageUamc || kind == kImageFwup;
        EXPECT_EQ(package.slots[kind].IsFilled(), expected) << kind;
        if (expected) {
            EXPECT_EQ(package.slots[kind].versionText, L"3.14");
        }
    }
    EXPECT_EQ(package.slots[kImageUamc].size, maker::kDefaultUamcSize);
    EXPECT_EQ(package.slots[kImageFwup].size, maker::kDefaultFwupSize);
}

}  // namespace
}  // namespace corvale
