#include <gtest/gtest.h>

#include "corvale_test_host.h"
#include "tests/support/corvale_on_bus.h"
#include "virtual/bus/virtual_hid_bus.h"

// The model behind the in-process bus: what the host's HID layer sees of a restart.
namespace corvale::virt::test {
namespace {

std::unique_ptr<HidDevice> OpenFirst(VirtualHidBus& bus) {
    std::vector<std::string> paths;
    if (!bus.Enumerate(paths) || paths.empty()) return nullptr;
    return bus.Open(paths.front());
}

bool WriteRequest(HidDevice& device, const std::vector<std::uint8_t>& message) {
    for (const Report& report : RequestReports(message)) {
        std::uint8_t wire[65] = {0};
        std::copy(report.begin(), report.end(), wire + 1);
        if (!device.Write(wire, 500)) return false;
    }
    return true;
}

TEST(VirtualCorvaleOnTheBus, AModeSwitchReplyReachesTheHostBeforeTheDeviceLeaves) {
    test_support::ScaledClock clock(0, 10);
    test_support::ScopedClock scoped(clock);
    test_support::CorvaleOnBus onBus;
    VirtualCorvale& model = onBus.Add();

    auto device = OpenFirst(onBus.bus);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->Info().productId, kDeviceNormalProductId);
    ASSERT_TRUE(WriteRequest(*device, Request(kWrite, 0x0001, 0)));
    // A host slow to read: the device stays on the bus with its reply unread, far beyond
    // its own leave delay (0.2 ms on this clock).
    EXPECT_FALSE(model.WaitUntilIdle(std::chrono::milliseconds(200)));
    EXPECT_TRUE(onBus.device->IsPlugged());
    std::uint8_t wire[65] = {0};
    ASSERT_EQ(device->Read(wire), HidReadResult::Report);
    EXPECT_EQ(wire[1], kResponseFirst);
    EXPECT_EQ(wire[2], kWriteReply);
    EXPECT_EQ(wire[3], 0x01);
    EXPECT_EQ(device->Read(wire), HidReadResult::Failed);

    ASSERT_TRUE(model.WaitUntilIdle(std::chrono::seconds(10)));
    auto updateMode = OpenFirst(onBus.bus);
    ASSERT_TRUE(updateMode);
    EXPECT_EQ(updateMode->Info().productId, kDeviceUpdateProductId);
    ASSERT_TRUE(WriteRequest(*updateMode, Request(kRead, 0x0006, 0x21)));
    ASSERT_EQ(updateMode->Read(wire), HidReadResult::Report);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(wire + 10), 4), "3.12");
    EXPECT_EQ(model.Violations(), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvale::virt::test
