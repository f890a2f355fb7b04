#include <gtest/gtest.h>

#include "link/hid/device_ids.h"
#include "virtual/corvale_identity.h"

// The device model keeps its own copy of the USB identity; the host must look for the same.
namespace corvale {
namespace {

TEST(VirtualCorvaleIdentity, AgreesWithTheHost) {
    EXPECT_EQ(virt::kDeviceVendorId, kCorvaleVendorId);
    EXPECT_EQ(virt::kDeviceNormalProductId, kProductIdNormal);
    EXPECT_EQ(virt::kDeviceNormalAltProductId, kProductIdNormalAlt);
    EXPECT_EQ(virt::kDeviceUpdateProductId, kProductIdUpdate);
    EXPECT_EQ(virt::kDeviceReportDataLength, kReportDataLength);
}

}  // namespace
}  // namespace corvale
