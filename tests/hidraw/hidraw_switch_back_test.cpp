// corvale-fwupdate against a served Corvale whose switch back to normal mode goes wrong after
// every image was written: the run says what happened and what to do next, and a second run
// brings the device back in normal mode on the package's versions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "tests/hidraw/program_child.h"
#include "tests/support/scaled_clock.h"
#include "tests/support/served_corvale.h"
#include "tests/support/small_package.h"
#include "tests/support/wire_codes.h"
#include "virtual/hidraw/served_hid_device.h"

namespace corvale {
namespace {

using test_support::kWireModeSwitch;
using test_support::kWireToNormalMode;
namespace fs = std::filesystem;
using test_support::Finished;
using test_support::LastJson;
using test_support::RunProgram;
using virt::FaultRule;

const nlohmann::json kPackageVersions = {{"UAMC", "3.14"}, {"FWUP", "3.14"}};
const char* const kStillInUpdateMode =
    "The device is still in update mode. Run the update again; it stays safe in update mode until an update completes.";

struct SwitchBackCell {
    std::string name;
    FaultRule rule;             // on the first switch back only
    int firstExit;              // 4: failed, 0: confirmed
    std::string firstProblem;   // the first run's "problem", or "" for none
};

void PrintTo(const SwitchBackCell& cell, std::ostream* out) { *out << cell.name; }

std::vector<SwitchBackCell> Cells() {
    auto back = [](FaultRule rule) { return rule.OnCode(kWireModeSwitch).OnArgument(kWireToNormalMode).Nth(1); };
    return {
        {"refused", back(FaultRule::Status(0x01)), 4,
         "The device refused to switch back to normal mode after the update."},
        // The device takes the switch and restarts; only its answer is lost: it was updated.
        {"no reply", back(FaultRule::NoReply()), 0, ""},
        // Gone before it switched, it comes back two seconds later still in update mode.
        {"unplugged before the reply", back(FaultRule::Unplug(0, 20000)), 4,
         "The device restarted in update mode after the update."},
    };
}

std::string TestName(const ::testing::TestParamInfo<SwitchBackCell>& info) {
    std::string name;
    for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

class HidrawSwitchBackTest : public ::testing::TestWithParam<SwitchBackCell> {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("hidraw_switch_back_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        package = (dir / "package.bin").string();
        test_support::WritePackage(package, test_support::SmallPackage("3.14"));
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<std::string> UpdateArgs() const { return {"update", "--yes", "--json", "--package", package, "--wait", "20"}; }

    fs::path dir;
    std::string package;
};

TEST_P(HidrawSwitchBackTest, EndsAsTheDeviceDoesAndTheNextRunCompletesIt) {
    const SwitchBackCell& cell = GetParam();
    // The device's own delays (restart, end of image), shortened, in the server child.
    static test_support::ScaledClock deviceClock(0, 100, 100);
    virt::VirtualCorvaleConfig model;
    model.clock = &deviceClock;
    auto device = virt::ServedHidDevice::Start({}, test_support::ServedCorvale(model, virt::FaultPlan{}.Add(cell.rule)));
    ASSERT_NE(device, nullptr);

    const Finished first = RunProgram(dir, "first", UpdateArgs());
    EXPECT_EQ(first.exitCode, cell.firstExit) << first.err;
    const nlohmann::json result = LastJson(first.out);
    EXPECT_EQ(result.value("result", std::string()), cell.firstExit == 0 ? "updated" : "failed") << first.out;
    if (cell.firstExit == 0) {
        EXPECT_TRUE(result["nextStep"].is_null()) << first.out;
        EXPECT_EQ(result["versionsAfter"], kPackageVersions) << first.out;
    } else {
        EXPECT_EQ(result["problem"], cell.firstProblem) << first.out;
        EXPECT_EQ(result["nextStep"], kStillInUpdateMode) << first.out;
        EXPECT_NE(first.err.find(kStillInUpdateMode), std::string::npos) << first.err;
        EXPECT_EQ(device->Ask("mode"), "update");
    }

    ASSERT_EQ(device->Ask("idle 20000", std::chrono::seconds(30)), "idle");
    const Finished second = RunProgram(dir, "second", UpdateArgs());
    EXPECT_EQ(second.exitCode, 0) << second.err;
    const nlohmann::json again = LastJson(second.out);
    EXPECT_EQ(again.value("result", std::string()), cell.firstExit == 0 ? "not needed" : "updated") << second.out;
    EXPECT_EQ(device->Ask("mode"), "normal");
    EXPECT_EQ(device->Ask("version 21"), "3.14");
    EXPECT_EQ(device->Ask("version 20"), "3.14");
}

INSTANTIATE_TEST_SUITE_P(SwitchBack, HidrawSwitchBackTest, ::testing::ValuesIn(Cells()), TestName);

}  // namespace
}  // namespace corvale
