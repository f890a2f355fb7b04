// The terminal front end driving the shared controller against the virtual Corvale, with a
// scaled clock so the update's waits take milliseconds.
#include <gtest/gtest.h>

#include <sstream>

#include "app/embedded_package.h"
#include "cli/terminal_frontend.h"
#include "tests/support/corvale_on_bus.h"
#include "tests/support/scaled_clock.h"

namespace corvale::cli {
namespace {

using namespace std::chrono_literals;

class TerminalFrontendTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LoadEmbeddedPackage(package)); }

    // One run of the front end as `update --yes` does it; returns how it ended, if it ran.
    std::optional<UpdateOutcome> UpdateOnce(std::string& output, bool& needed) {
        std::istringstream in;
        std::ostringstream out, err;
        TerminalFrontend frontend(in, out, err, {});
        EXPECT_TRUE(frontend.Start(package));
        EXPECT_TRUE(frontend.WaitForDevice(std::chrono::milliseconds(10000)));
        auto& controller = frontend.Controller();
        needed = AnySlotNeedsUpdate(controller.DeviceVersions(), controller.PackageVersions(),
                                    controller.PackageSlotsPresent());
        std::optional<UpdateOutcome> result;
        if (needed) result = frontend.RunUpdate();
        output = out.str() + err.str();
        return result;
    }

    // A gentle scale: the waits still shrink fiftyfold, yet a loaded machine keeps the
    // protocol's time-outs far longer than any real delay.
    test_support::ScaledClock clock{0, 200};
    test_support::ScopedClock scopedClock{clock};
    std::vector<std::uint8_t> package;
};

TEST_F(TerminalFrontendTest, UpdatesTheDeviceAndThenFindsNothingToDo) {
    test_support::CorvaleOnBus onBus;
    onBus.Add();
    std::string output;
    bool needed = false;
    auto result = UpdateOnce(output, needed);
    ASSERT_TRUE(needed);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->result, 0);
    EXPECT_TRUE(result->confirmed) << result->problem;
    EXPECT_NE(output.find("Current version: 3.12    Updated version: 3.14"), std::string::npos) << output;
    EXPECT_NE(output.find("!!! DON'T DISCONNECT THE Corvale FROM THE USB PORT !!!"), std::string::npos);
    EXPECT_NE(output.find("100%"), std::string::npos);
    EXPECT_NE(output.find("Firmware has been updated."), std::string::npos);
    EXPECT_EQ(onBus.corvale->InstalledVersion(0x21), "3.14");
    EXPECT_EQ(onBus.corvale->InstalledVersion(0x20), "3.14");
    EXPECT_TRUE(onBus.corvale->Violations().empty());

    // The device comes back in normal mode on the package's firmware: nothing more to do.
    result = UpdateOnce(output, needed);
    EXPECT_FALSE(needed) << output;
    EXPECT_FALSE(result.has_value());
}

TEST_F(TerminalFrontendTest, AFailedUpdateEndsWithTheFailureText) {
    test_support::CorvaleOnBus onBus;
    onBus.Add();
    // Every start request of an image is refused.
    virt::FaultPlan plan;
    plan.Add(virt::FaultRule::Status(0x01).InPhase(virt::RequestPhase::Start).Always());
    onBus.corvale->SetFaultPlan(plan);
    std::string output;
    bool needed = false;
    auto result = UpdateOnce(output, needed);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->result, -15);
    EXPECT_FALSE(result->confirmed);
    EXPECT_NE(output.find("Failed to update firmware."), std::string::npos) << output;
    EXPECT_EQ(output.find("Firmware has been updated."), std::string::npos);
    EXPECT_EQ(onBus.corvale->InstalledVersion(0x21), "3.12");
}

// Every image is accepted, but the device that comes back cannot tell its versions (reads 13
// and on, after the six in normal and the six in update mode): the update is not confirmed.
TEST_F(TerminalFrontendTest, AnUpdateTheDeviceDoesNotConfirmIsAFailure) {
    test_support::CorvaleOnBus onBus;
    onBus.Add();
    virt::FaultPlan plan;
    plan.Add(virt::FaultRule::Status(0x01).OnCode(0x0006).From(13));
    onBus.corvale->SetFaultPlan(plan);
    std::string output;
    bool needed = false;
    auto result = UpdateOnce(output, needed);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->result, 0);
    EXPECT_FALSE(result->confirmed);
    EXPECT_NE(result->problem.find("the device reports UAMC ---, FWUP ---; the package holds UAMC 3.14, FWUP 3.14"),
              std::string::npos)
        << result->problem;
    EXPECT_NE(output.find("Failed to update firmware."), std::string::npos) << output;
    EXPECT_EQ(output.find("Firmware has been updated."), std::string::npos) << output;
}

TEST_F(TerminalFrontendTest, NoDeviceIsReportedAfterTheWait) {
    std::istringstream in;
    std::ostringstream out, err;
    virt::VirtualHidBus emptyBus;
    InstallHidBackend(&emptyBus);
    {
        TerminalFrontend frontend(in, out, err, {});
        ASSERT_TRUE(frontend.Start(package));
        EXPECT_FALSE(frontend.WaitForDevice(std::chrono::milliseconds(300)));
        EXPECT_EQ(frontend.DeviceState(), 0);
    }
    InstallHidBackend(nullptr);
    EXPECT_NE(out.str().find("Connect Corvale to USB port."), std::string::npos) << out.str();
}

}  // namespace
}  // namespace corvale::cli
