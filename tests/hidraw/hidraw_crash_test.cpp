// corvale-fwupdate killed (SIGKILL) at one point of an update on a served Corvale, then run
// again with `update --yes`: whatever the killed run left behind, the second run ends with the
// device in normal mode on the package's versions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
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

using test_support::kWireImageData;
using test_support::kWireImageEnd;
using test_support::kWireImageStart;
using test_support::kWireModeSwitch;
using test_support::kWireToNormalMode;
using test_support::kWireToUpdateMode;
using test_support::kWireVersionRead;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Finished;
using test_support::LastJson;
using test_support::Program;
using test_support::RunProgram;
using virt::FaultRule;
using virt::RequestPhase;

// The program reads this many version texts each time it finds the device.
constexpr int kVersionReadsPerVisit = 6;

// Three blocks an image (4096, 4096, 1808 bytes), so that one is a middle block.
constexpr std::uint32_t kImageSize = 10000;
constexpr int kBlocksPerImage = 3;
const std::vector<std::string> kImageMarks = {"UAMC", "FWUP"};
const std::map<std::string, std::string> kPackageVersions = {{"UAMC", "3.14"}, {"FWUP", "3.14"}};

// Virtual ms of the device's clock, 100 us each: 3 s. A mode switch reply held back this long
// keeps the device in its mode, and a device that comes back this late is still away, until
// long after the kill.
constexpr std::uint32_t kHeldMs = 30000;

// How the device tells the test that the program has reached the point; the kill follows.
enum class Reached {
    Request,    // the rule's request arrived (its reply held back or never sent)
    OffTheBus,  // the device restarts after the rule's mode switch and is away
};

// What the second run has to do.
enum class Then { Updated, NotNeeded };

struct KillPoint {
    std::string name;
    FaultRule rule;  // the device's only fault rule
    Reached reached;
    std::string deviceAtKill;  // its mode, or "away"
    Then then;
};

std::vector<KillPoint> KillPoints() {
    auto modeSwitch = [](FaultRule rule, std::uint8_t to) { return rule.OnCode(kWireModeSwitch).OnArgument(to).Nth(1); };
    // The device restarts once its mode switch reply is out: held back, the device stays put.
    std::vector<KillPoint> points = {
        {"mode switch", modeSwitch(FaultRule::DelayReply(kHeldMs), kWireToUpdateMode), Reached::Request, "normal",
         Then::Updated},
        {"waiting for update mode", modeSwitch(FaultRule::LateReturn(kHeldMs), kWireToUpdateMode), Reached::OffTheBus,
         "away", Then::Updated},
        // After its reads in update mode the program waits 10 s before the first image.
        {"update mode before the images",
         FaultRule::DelayReply(0).OnCode(kWireVersionRead).Nth(2 * kVersionReadsPerVisit), Reached::Request, "update",
         Then::Updated},
    };
    for (int image = 0; image < static_cast<int>(kImageMarks.size()); ++image) {
        const std::string& mark = kImageMarks[image];
        points.push_back({mark + " start", FaultRule::NoReply().InPhase(RequestPhase::Start).Nth(image + 1),
                          Reached::Request, "update", Then::Updated});
        points.push_back({mark + " middle block",
                          FaultRule::NoReply().InPhase(RequestPhase::Data).Nth(image * kBlocksPerImage + 2),
                          Reached::Request, "update", Then::Updated});
        points.push_back({mark + " end", FaultRule::NoReply().InPhase(RequestPhase::End).Nth(image + 1),
                          Reached::Request, "update", Then::Updated});
    }
    points.push_back({"switch back", modeSwitch(FaultRule::DelayReply(kHeldMs), kWireToNormalMode), Reached::Request,
                      "update", Then::NotNeeded});
    points.push_back({"waiting for normal mode", modeSwitch(FaultRule::LateReturn(kHeldMs), kWireToNormalMode),
                      Reached::OffTheBus, "away", Then::NotNeeded});
    points.push_back({"version read after the update",
                      FaultRule::NoReply().OnCode(kWireVersionRead).Nth(2 * kVersionReadsPerVisit + 1), Reached::Request,
                      "normal", Then::NotNeeded});
    return points;
}

void PrintTo(const KillPoint& point, std::ostream* out) { *out << point.name; }

std::string TestName(const ::testing::TestParamInfo<KillPoint>& info) {
    std::string name;
    for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

std::unique_ptr<virt::ServedHidDevice> Serve(const FaultRule& rule) {
    // The device's own delays (restart, end of image), shortened, in the server child.
    static test_support::ScaledClock deviceClock(0, 100, 100);
    virt::VirtualCorvaleConfig model;
    model.clock = &deviceClock;
    return virt::ServedHidDevice::Start({}, test_support::ServedCorvale(model, virt::FaultPlan{}.Add(rule)));
}

struct Transfers {
    int starts = 0;
    int blocks = 0;
    int ends = 0;
};

Transfers TransfersSoFar(virt::ServedHidDevice& device) {
    auto count = [&](std::uint16_t code) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", code);
        return std::stoi(device.Ask(std::string("requests ") + hex));
    };
    return {count(kWireImageStart), count(kWireImageData), count(kWireImageEnd)};
}

std::string DeviceNow(virt::ServedHidDevice& device) { return device.Status().plugged ? device.Ask("mode") : "away"; }

class HidrawCrashTest : public ::testing::TestWithParam<KillPoint> {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("hidraw_crash_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        package = (dir / "package.bin").string();
        test_support::WritePackage(package, test_support::SmallPackage("3.14", kImageSize));
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<std::string> UpdateArgs() const { return {"update", "--yes", "--json", "--package", package, "--wait", "20"}; }

    fs::path dir;
    std::string package;
};

TEST_P(HidrawCrashTest, TheNextRunFinishesTheUpdate) {
    const KillPoint& point = GetParam();
    auto device = Serve(point.rule);
    ASSERT_NE(device, nullptr);
    {
        Program killed(dir, "killed", UpdateArgs());
        // The points after the images' 10 s wait come some 11 s after the start.
        ASSERT_EQ(device->Ask("fired 0 60000", 70s), "fired") << "the program never reached the point";
        if (point.reached == Reached::OffTheBus) {
            ASSERT_TRUE(device->WaitFor(virt::ServedWait::Unplugged, 0, 10s));
        }
        killed.Kill();
    }
    EXPECT_EQ(DeviceNow(*device), point.deviceAtKill) << "the kill missed its point";

    // The next run starts on a device that has done what it does on its own (its restart, a
    // held reply), not in the middle of it.
    ASSERT_EQ(device->Ask("idle 20000", 30s), "idle");
    const Transfers before = TransfersSoFar(*device);
    const Finished next = RunProgram(dir, "next", UpdateArgs());
    EXPECT_EQ(next.exitCode, 0) << next.err;
    const nlohmann::json result = LastJson(next.out);
    EXPECT_EQ(result["exitCode"], 0) << next.out;
    const bool updated = point.then == Then::Updated;
    EXPECT_EQ(result.value("result", std::string()), updated ? "updated" : "not needed") << next.out;
    EXPECT_EQ(result[updated ? "versionsAfter" : "versionsBefore"], nlohmann::json(kPackageVersions)) << next.out;

    // Written again whole, every image, or not at all.
    const Transfers after = TransfersSoFar(*device);
    const int images = updated ? static_cast<int>(kImageMarks.size()) : 0;
    EXPECT_EQ(after.starts - before.starts, images);
    EXPECT_EQ(after.blocks - before.blocks, images * kBlocksPerImage);
    EXPECT_EQ(after.ends - before.ends, images);

    EXPECT_EQ(device->Ask("mode"), "normal");
    EXPECT_EQ(device->Ask("version 21"), "3.14");
    EXPECT_EQ(device->Ask("version 20"), "3.14");
    EXPECT_EQ(device->Ask("violations"), "");
}

INSTANTIATE_TEST_SUITE_P(EveryPhase, HidrawCrashTest, ::testing::ValuesIn(KillPoints()), TestName);

}  // namespace
}  // namespace corvale
