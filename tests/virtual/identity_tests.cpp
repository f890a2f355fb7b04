#include <gtest/gtest.h>

#include "link/hid/corvale_identity.h"
#include "virtual/corvale_identity.h"

// The device model keeps its own copy of the USB identity; the host must look for the same,
// and take each product ID the model restarts under for the mode the model runs in.
namespace corvale {
namespace {

TEST(VirtualCorvaleIdentity, AgreesWithTheHost) {
    EXPECT_EQ(virt::kDeviceVendorId, kCorvaleVendorId);
    EXPECT_EQ(virt::kDeviceNormalProductId, kProductIdNormal);
    EXPECT_EQ(virt::kDeviceNormalAltProductId, kProductIdNormalAlt);
    EXPECT_EQ(virt::kDeviceUpdateProductId, kProductIdUpdate);
    EXPECT_EQ(virt::kDeviceReportDataLength, kReportDataLength);
}

TEST(VirtualCorvaleIdentity, EachOfTheModelsProductsHasItsModeInTheHostsTable) {
    EXPECT_EQ(ModeOfProduct(virt::kDeviceNormalProductId), kModeNormal);
    EXPECT_EQ(ModeOfProduct(virt::kDeviceNormalAltProductId), kModeNormal);
    EXPECT_EQ(ModeOfProduct(virt::kDeviceUpdateProductId), kModeUpdate);
    // The host knows no product the model never presents.
    EXPECT_EQ(std::size(kCorvaleProducts), 3u);
    EXPECT_EQ(ModeOfProduct(0), 0);
}

}  // namespace
}  // namespace corvale
