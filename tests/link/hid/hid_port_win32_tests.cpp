#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "link/hid/corvale_identity.h"
#include "link/hid/hid_port.h"

// The SetupAPI backend under Wine, which always lists two HID devices of its own (a mouse
// and a keyboard of vendor 0x845E) and no Corvale.
namespace corvale {
namespace {

using namespace std::chrono_literals;

struct Listed {
    std::string path;
    HidInterfaceInfo info;
};

std::vector<Listed> OpenableInterfaces() {
    std::vector<std::string> paths;
    EXPECT_TRUE(PlatformHidBackend().Enumerate(paths));
    std::vector<Listed> listed;
    for (const std::string& path : paths) {
        EXPECT_FALSE(path.empty());
        if (auto device = PlatformHidBackend().Open(path)) listed.push_back({path, device->Info()});
    }
    return listed;
}

TEST(Win32HidBackend, EnumeratesTheHostsDevicesWithoutMatchingThem) {
    // hid.dll comes from System32 at run time.
    ASSERT_TRUE(PlatformHidBackend().Available());
    const std::vector<Listed> listed = OpenableInterfaces();
    if (listed.empty()) GTEST_SKIP() << "no HID device visible";
    for (const Listed& device : listed) {
        EXPECT_NE(device.info.vendorId, kCorvaleVendorId) << device.path;
        EXPECT_GT(device.info.inputReportLength, 0) << device.path;
    }
    HidPort port(PlatformHidBackend());
    for (std::uint16_t productId : {kProductIdNormal, kProductIdNormalAlt, kProductIdUpdate}) {
        EXPECT_EQ(port.Open(kCorvaleVendorId, productId, 64, 64, 0), nullptr) << productId;
        EXPECT_EQ(port.isOpen.load(), 0);
    }
    // Refused before any search, however the host's devices look.
    EXPECT_EQ(port.Open(listed[0].info.vendorId, listed[0].info.productId, 257, 64, 0), nullptr);
    EXPECT_EQ(port.device(), nullptr);
    port.Close();
}

TEST(Win32HidBackend, CancelReleasesAPendingReadAtOnceAndStaysCancelled) {
    for (const Listed& listed : OpenableInterfaces()) {
        auto device = PlatformHidBackend().Open(listed.path);
        ASSERT_NE(device, nullptr);
        std::vector<std::uint8_t> report(static_cast<std::size_t>(listed.info.inputReportLength));
        // Nobody moves the mouse or types under the test display, but Wine may deliver a report
        // while its devices start: reads go on until one ends otherwise than with a report.
        auto read = std::async(std::launch::async, [&] {
            HidReadResult result;
            while ((result = device->Read(report.data())) == HidReadResult::Report) {
            }
            return result;
        });
        ASSERT_EQ(read.wait_for(200ms), std::future_status::timeout)
            << "the read ended by itself: " << static_cast<int>(read.get());
        device->CancelRead();
        ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(read.get(), HidReadResult::Cancelled);
        EXPECT_EQ(device->Read(report.data()), HidReadResult::Cancelled);
        return;
    }
    GTEST_SKIP() << "no HID device visible";
}

}  // namespace
}  // namespace corvale
