#include <gtest/gtest.h>

#include "base/result_codes.h"
#include "tests/hidraw/whole_update.h"
#include "tests/support/scaled_clock.h"
#include "tools/image_maker.h"

// The whole update of the default package by the Windows build, unmodified, through Wine's
// HID services, against the virtual Corvale that corvale-wine-harness serves as a hidraw node
// (--model corvale --no-violations: the harness fails the run on any protocol violation).
namespace corvale {
namespace {

using namespace std::chrono_literals;

TEST(WineUpdate, TheDefaultPackageGoesThrough) {
    // Sleeps (watcher polls, progress steps) shortened; time-outs in real time.
    test_support::ScaledClock clock(0, 100, 1000);
    test_support::ScopedClock installed(clock);
    // Wine moves about 500 reports a second, less on a busy machine: the update thread's
    // result may take minutes to come.
    const auto outcome = test_support::RunWholeUpdate(maker::MakeDefaultPackage(), 500s);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.results, std::vector<int>{kOk});
    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_EQ(outcome.states, (std::vector<DeviceState>{1, 0, 2, 0, 1}));
    EXPECT_EQ(outcome.lastProgress, 100u);
    EXPECT_EQ(outcome.versionsAfter[1], L"3.14");
}

}  // namespace
}  // namespace corvale
