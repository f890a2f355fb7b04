#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "link/hid/hid_backend.h"
#include "base/result_codes.h"
#include "tests/hidraw/whole_update.h"
#include "tests/support/scaled_clock.h"
#include "tests/support/served_corvale.h"
#include "tools/image_maker.h"
#include "virtual/corvale/virtual_corvale.h"
#include "virtual/hidraw/served_hid_device.h"
#include "link/hid/default_hid_backend.h"

// The whole update of the default package through the hidraw backend, against the virtual
// Corvale served as a real node: mode switch, re-enumeration, every image, and back.
namespace corvale {
namespace {

using namespace std::chrono_literals;

virt::ServedModelFactory ShortenedCorvale() {
    // The device's delays (re-enumeration, end of image) in the server child, shortened.
    static test_support::ScaledClock deviceClock(0, 100, 100);
    virt::VirtualCorvaleConfig config;
    config.clock = &deviceClock;
    return test_support::ServedCorvale(config);
}

TEST(HidrawUpdate, TheDefaultPackageGoesThroughWithoutAProtocolViolation) {
    auto device = virt::ServedHidDevice::Start({}, ShortenedCorvale());
    ASSERT_NE(device, nullptr);
    // Sleeps (watcher polls, progress steps) shortened; time-outs in real time.
    test_support::ScaledClock clock(0, 100, 1000);
    test_support::ScopedClock installed(clock);
    InstallHidBackend(nullptr);

    const auto outcome = test_support::RunWholeUpdate(maker::MakeDefaultPackage(), 120s);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.results, std::vector<int>{kOk});
    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_EQ(outcome.states, (std::vector<DeviceState>{1, 0, 2, 0, 1}));
    EXPECT_EQ(outcome.lastProgress, 100u);
    EXPECT_EQ(outcome.versionsAfter[1], L"3.14");
    EXPECT_EQ(device->Ask("violations"), "");

    // Both product IDs crossed the wire, each report whole with its leading 0.
    bool normal = false, update = false;
    for (const virt::WireTraceEntry& e : device->Trace()) {
        normal |= e.productId == kProductIdNormal;
        update |= e.productId == kProductIdUpdate;
        ASSERT_EQ(e.report.size(), 65u);
        ASSERT_EQ(e.report[0], 0);
    }
    EXPECT_TRUE(normal && update);
}

}  // namespace
}  // namespace corvale
