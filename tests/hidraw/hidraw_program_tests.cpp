// corvale-fwupdate, the real program, against virtual Corvales served as hidraw nodes: the
// device the user chose is the one updated, followed through its restart, and a second
// program never talks to a device that another program is updating.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/hidraw/program_child.h"
#include "tests/support/scaled_clock.h"
#include "tests/support/served_corvale.h"
#include "tests/support/small_package.h"
#include "virtual/hidraw/served_hid_device.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Finished;
using test_support::LastJson;
using test_support::Program;
using test_support::RunProgram;

// The event of `update --json` that tells the device has come back in update mode.
constexpr const char* kBackInUpdateMode = "\"event\":\"device\",\"mode\":\"update\"";

// Output reports in a saved wire trace; -1 when none was saved.
long OutputReports(const fs::path& trace) {
    std::ifstream file(trace);
    if (!file) return -1;
    long count = 0;
    for (std::string line; std::getline(file, line);) count += line.find("\"dir\":\"out\"") != std::string::npos;
    return count;
}

struct CorvaleSpec {
    std::string serial;
    bool updateMode = false;  // left in update mode by an earlier update
    bool plugged = true;
    int openError = 0;  // every open of the node fails with it
    std::string versions = "3.12";  // of every component
    virt::FaultPlan faults{};  // how the device misbehaves
};

std::unique_ptr<virt::ServedHidDevice> Serve(const CorvaleSpec& spec) {
    // The device's own delays (restart, end of image), shortened, in the server child.
    static test_support::ScaledClock deviceClock(0, 100, 100);
    virt::VirtualCorvaleConfig model;
    model.clock = &deviceClock;
    model.startMode = spec.updateMode ? virt::DeviceMode::Update : virt::DeviceMode::Normal;
    model.startAttached = spec.plugged;
    for (auto& [selector, version] : model.versions) version = spec.versions;
    virt::ServedDeviceConfig config;
    config.productId = spec.updateMode ? virt::kDeviceUpdateProductId : virt::kDeviceNormalProductId;
    config.serial = spec.serial;
    config.plugged = spec.plugged;
    config.openError = spec.openError;
    return virt::ServedHidDevice::Start(config, test_support::ServedCorvale(model, spec.faults));
}

// The device runs the package's firmware in normal mode, and (unless a program was killed in
// the middle of a request) the update broke no rule.
void ExpectUpdated(virt::ServedHidDevice& device, bool cutShort = false) {
    EXPECT_EQ(device.Ask("mode"), "normal");
    EXPECT_EQ(device.Ask("version 21"), "3.14");
    EXPECT_EQ(device.Ask("version 20"), "3.14");
    const std::string violations = device.Ask("violations");
    if (!cutShort) {
        EXPECT_EQ(violations, "");
    } else {
        // What a request cut short by the kill leaves behind, and nothing else.
        std::istringstream lines(violations);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_NE(line.find("was incomplete"), std::string::npos) << line;
        }
    }
}

// Untouched: its firmware, its mode, and not one report from the host.
void ExpectUntouched(virt::ServedHidDevice& device, const std::string& mode) {
    EXPECT_EQ(device.Ask("mode"), mode);
    EXPECT_EQ(device.Ask("version 21"), "3.12");
    EXPECT_EQ(device.Status().outputReports, 0u);
}

class HidrawProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("hidraw_program_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        package = (dir / "package.bin").string();
        test_support::WritePackage(package, test_support::SmallPackage("3.14"));
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<std::string> UpdateArgs(std::vector<std::string> more = {}, const std::string& wait = "20") const {
        std::vector<std::string> args{"update", "--yes", "--json", "--package", package, "--wait", wait};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    fs::path dir;
    std::string package;
};

// The node's path changes when the device restarts in update mode; the program follows the
// device by its serial number, or by its USB port where it has none.
TEST_F(HidrawProgramTest, TheChosenDeviceIsFollowedThroughItsRestart) {
    struct Case {
        const char* name;
        std::string serial;
        bool bySerial;
    };
    const Case cases[] = {
        {"no serial number, chosen by path", "", false},
        {"serial number, chosen by path", "CV7731", false},
        {"serial number, chosen by serial number", "CV7731", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = Serve({c.serial});
        ASSERT_NE(device, nullptr);
        const Finished list = RunProgram(dir, "list", {"list", "--json"});
        ASSERT_EQ(list.exitCode, 0) << list.err;
        const nlohmann::json listed = nlohmann::json::parse(list.out, nullptr, false);
        ASSERT_EQ(listed["devices"].size(), 1u) << list.out;
        EXPECT_EQ(listed["devices"][0]["location"], "9-1." + std::to_string(device->ServerNumber() + 1)) << list.out;
        const std::string path = listed["devices"][0]["path"];
        ASSERT_EQ(path, device->Status().nodePath);

        const Finished update = RunProgram(dir, "update", UpdateArgs({"--device", c.bySerial ? c.serial : path}));
        EXPECT_EQ(update.exitCode, 0) << update.err;
        EXPECT_EQ(LastJson(update.out)["result"], "updated") << update.out;
        EXPECT_NE(device->Status().nodePath, path) << "the device was expected to come back on another node";
        ExpectUpdated(*device);
    }
}

// While one program updates a device, a second one finds its lock held and sends it nothing,
// whatever it was asked to do; the update goes on undisturbed.
TEST_F(HidrawProgramTest, ASecondProgramLeavesADeviceBeingUpdatedAlone) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string says;  // in its output, or standard error
    };
    const Case cases[] = {
        {"status", {"status", "--json", "--wait", "5"}, 7, "\"busy\": true"},
        {"update", {"update", "--yes", "--wait", "5"}, 7, "is being updated by another program"},
        {"list", {"list", "--json"}, 0, "\"busy\": true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = Serve({"CV0042"});
        ASSERT_NE(device, nullptr);
        Program first(dir, "first", UpdateArgs());
        // The first program holds the device from before its first request to after its last;
        // in update mode, before the writes, the device stays put for seconds.
        ASSERT_TRUE(first.WaitForOutput(kBackInUpdateMode, 60s));

        const fs::path trace = dir / "second.jsonl";
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--trace", trace.string()});
        const Finished second = RunProgram(dir, "second", args);
        EXPECT_EQ(second.exitCode, c.exitCode) << second.out << second.err;
        EXPECT_NE((second.out + second.err).find(c.says), std::string::npos) << second.out << second.err;
        EXPECT_EQ(OutputReports(trace), 0) << "the second program wrote to the device";

        const Finished done = first.Wait();
        EXPECT_EQ(done.exitCode, 0) << done.err;
        EXPECT_EQ(LastJson(done.out)["result"], "updated") << done.out;
        ExpectUpdated(*device);
        fs::remove(trace);
    }
}

// The system frees the lock of a program that is killed: whatever the next program was asked
// to do, it gets the device, and an update finishes what the killed one began.
TEST_F(HidrawProgramTest, AKilledProgramsLockIsFreed) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string says;  // on standard output
        int exitCode;
    };
    const Case cases[] = {
        // Left in update mode, the device needs the update.
        {"status", {"status", "--json", "--wait", "5"}, "\"busy\": false", 6},
        {"list", {"list", "--json"}, "\"busy\": false", 0},
        {"update", UpdateArgs(), "\"result\":\"updated\"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = Serve({"CV0042"});
        ASSERT_NE(device, nullptr);
        {
            Program first(dir, "first", UpdateArgs());
            ASSERT_TRUE(first.WaitForOutput("\"state\":\"start\"", 60s));
            first.Kill();
        }
        const Finished next = RunProgram(dir, "next", c.args);
        EXPECT_EQ(next.exitCode, c.exitCode) << next.err;
        EXPECT_EQ(next.err.find("being updated by another program"), std::string::npos) << next.err;
        EXPECT_NE(next.out.find(c.says), std::string::npos) << next.out;
        // Left in update mode half-written until an update completes it.
        if (c.name == std::string("update")) {
            ExpectUpdated(*device, true);
        } else {
            EXPECT_EQ(device->Ask("mode"), "update");
        }
    }
}

// A node that refuses the program is there, not missing: held exclusively by another program
// (EBUSY) it is in use, refused to this user (EACCES) it is named with the advice. Either way
// the device cannot be used (exit code 7), and the system's own words come along, on standard
// error and in the JSON error object.
TEST_F(HidrawProgramTest, ARefusedNodeIsNamedWithTheSystemsWords) {
    struct Case {
        int errorNumber;
        std::string line;  // what the program says of the node
    };
    for (const Case& c : {Case{EBUSY, " is in use by another program"}, Case{EACCES, ", but this user may not open it"}}) {
        SCOPED_TRACE(c.errorNumber);
        auto device = Serve({"", false, true, c.errorNumber});
        ASSERT_NE(device, nullptr);
        const std::string node = device->Status().nodePath;
        const std::string text = std::strerror(c.errorNumber);
        const Finished update = RunProgram(dir, "update", UpdateArgs({"--verbose"}, "0"));
        EXPECT_EQ(update.exitCode, 7);
        EXPECT_NE(update.err.find(node + c.line), std::string::npos) << update.err;
        EXPECT_NE(update.err.find("the system said: " + text + " (code " + std::to_string(c.errorNumber) + ")"),
                  std::string::npos)
            << update.err;
        EXPECT_EQ(update.err.find("no Corvale found"), std::string::npos) << update.err;
        const nlohmann::json error = LastJson(update.out)["error"];
        EXPECT_EQ(error["exitCode"], 7) << update.out;
        EXPECT_NE(error["message"].get<std::string>().find(node + c.line), std::string::npos) << update.out;
        EXPECT_EQ(error["system"]["code"], c.errorNumber) << update.out;
        EXPECT_EQ(error["system"]["text"], text) << update.out;
    }
}

// An endpoint manager's detection rule reads nothing but the exit code of `status`.
TEST_F(HidrawProgramTest, StatusTellsByItsExitCodeWhatTheRoomNeeds) {
    struct Case {
        const char* name;
        std::vector<CorvaleSpec> devices;
        int exitCode;
    };
    const Case cases[] = {
        {"runs the package's firmware", {{"CV0001", false, true, 0, "3.14"}}, 0},
        {"needs the update", {{"CV0001"}}, 6},
        {"runs newer firmware", {{"CV0001", false, true, 0, "3.16"}}, 0},
        {"absent", {}, 3},
        {"refused to this user", {{"CV0001", false, true, EACCES}}, 7},
        {"held by another program", {{"CV0001", false, true, EBUSY}}, 7},
        {"two and none chosen", {{"CV0001"}, {"CV0002", false, true, 0, "3.14"}}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<virt::ServedHidDevice>> served;
        for (const CorvaleSpec& spec : c.devices) {
            served.push_back(Serve(spec));
            ASSERT_NE(served.back(), nullptr);
        }
        const Finished status = RunProgram(dir, "status", {"status", "--json", "--package", package, "--wait", "0"});
        EXPECT_EQ(status.exitCode, c.exitCode) << status.out << status.err;
        if (c.exitCode == 8) {
            // The devices to choose from, as `list --json` shows them.
            const Finished list = RunProgram(dir, "list", {"list", "--json", "--package", package});
            const nlohmann::json listed = nlohmann::json::parse(list.out, nullptr, false)["devices"];
            ASSERT_EQ(listed.size(), 2u) << list.out;
            EXPECT_EQ(LastJson(status.out)["error"]["devices"], listed) << status.out;
        }
    }
}

// `update --all` updates every attached Corvale in turn, each on its own: one already current
// is never switched nor written to, and one that refuses its update mode fails alone. Each
// result says which device it is about, in the order the devices were announced.
TEST_F(HidrawProgramTest, UpdateAllTakesEveryDeviceInTurn) {
    virt::FaultPlan refusesUpdateMode;
    refusesUpdateMode.Add(virt::FaultRule::Status(0x01).OnCode(0x0001).OnArgument(0).Always());
    struct Case {
        const char* name;
        std::vector<CorvaleSpec> devices;
        std::vector<std::string> results;  // by device, in the order above
        int exitCode;
    };
    const Case cases[] = {
        {"one of three already current",
         {{"CV0001"}, {"CV0002", false, true, 0, "3.14"}, {"CV0003"}},
         {"updated", "not needed", "updated"},
         0},
        {"one refuses its update mode", {{"CV0001", false, true, 0, "3.12", refusesUpdateMode}, {"CV0002"}}, {"failed", "updated"}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<virt::ServedHidDevice>> served;
        for (const CorvaleSpec& spec : c.devices) {
            served.push_back(Serve(spec));
            ASSERT_NE(served.back(), nullptr);
        }
        const Finished update = RunProgram(dir, "update", UpdateArgs({"--all"}));
        EXPECT_EQ(update.exitCode, c.exitCode) << update.err;

        std::vector<std::string> announced;
        std::istringstream lines(update.out);
        for (std::string line; std::getline(lines, line);) {
            const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
            if (event.value("event", "") == "chosen") announced.push_back(event["device"]["serial"]);
        }
        const nlohmann::json results = LastJson(update.out)["results"];
        ASSERT_EQ(results.size(), c.devices.size()) << update.out;
        EXPECT_EQ(LastJson(update.out)["exitCode"], c.exitCode);
        std::vector<std::string> reported;
        for (const nlohmann::json& result : results) reported.push_back(result["device"]["serial"]);
        EXPECT_EQ(reported, announced) << update.out;

        for (std::size_t i = 0; i < c.devices.size(); ++i) {
            SCOPED_TRACE(c.devices[i].serial);
            const auto at = std::find(reported.begin(), reported.end(), c.devices[i].serial);
            ASSERT_NE(at, reported.end()) << update.out;
            const nlohmann::json& result = results[static_cast<std::size_t>(at - reported.begin())];
            EXPECT_EQ(result["result"], c.results[i]) << result.dump();
            if (c.results[i] == "failed") {
                EXPECT_EQ(result["cause"]["phase"], "mode switch") << result.dump();
            }
            virt::ServedHidDevice& device = *served[i];
            if (c.results[i] == "updated") {
                ExpectUpdated(device);
            } else {
                EXPECT_EQ(device.Ask("mode"), "normal");
                EXPECT_EQ(device.Ask("version 21"), c.devices[i].versions);
                // A current device is not even asked to switch; no image's start reached either.
                EXPECT_EQ(device.Ask("requests 0001") == "0", c.results[i] == "not needed");
                EXPECT_EQ(device.Ask("requests 0900"), "0");
                EXPECT_EQ(device.Ask("requests 0D08"), "0");
            }
        }
    }
}

// A device left in update mode did not finish an earlier update: its versions there prove
// nothing, so it needs the update even when it reads back the package's.
TEST_F(HidrawProgramTest, ADeviceLeftInUpdateModeIsUpdated) {
    auto device = Serve({"", true, true, 0, "3.14"});
    ASSERT_NE(device, nullptr);
    const Finished status = RunProgram(dir, "status", {"status", "--package", package});
    EXPECT_EQ(status.exitCode, 6) << status.err;
    EXPECT_NE(status.out.find("Update needed: yes, the device is in update mode; an earlier update did not finish"),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("Serial number: -, port: 9-1." + std::to_string(device->ServerNumber() + 1) + "\n"),
              std::string::npos)
        << status.out;
    const Finished json = RunProgram(dir, "status-json", {"status", "--json", "--package", package});
    EXPECT_EQ(nlohmann::json::parse(json.out, nullptr, false)["updateNeeded"], true) << json.out;

    const Finished update = RunProgram(dir, "update", UpdateArgs());
    EXPECT_EQ(update.exitCode, 0) << update.err;
    EXPECT_EQ(LastJson(update.out)["result"], "updated") << update.out;
    ExpectUpdated(*device);
}

// With two Corvales attached, the chosen one is updated, and only it: the other keeps its
// firmware and its mode and gets not one report, also when it turns up during the update.
TEST_F(HidrawProgramTest, OnlyTheChosenOfTwoDevicesIsUpdated) {
    struct Case {
        const char* name;
        CorvaleSpec other;
        std::string chosenSerial;
        bool choose;          // --device with the chosen one's serial number (else no choice)
        std::string otherMode;
    };
    const Case cases[] = {
        {"both in normal mode, told apart by their ports", {""}, "", true, "normal"},
        {"the other left in update mode", {"CV0002", true}, "CV0001", true, "update"},
        {"the other plugged in during the update", {"CV0002", false, false}, "CV0001", false, "normal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chosen = Serve({c.chosenSerial});
        auto other = Serve(c.other);
        ASSERT_NE(chosen, nullptr);
        ASSERT_NE(other, nullptr);
        std::vector<std::string> choice;
        if (c.choose) choice = {"--device", c.chosenSerial.empty() ? chosen->Status().nodePath : c.chosenSerial};
        Program update(dir, "update", UpdateArgs(choice));
        if (!c.other.plugged) {
            ASSERT_TRUE(update.WaitForOutput(kBackInUpdateMode, 60s));
            ASSERT_TRUE(other->Plug());
        }
        const Finished done = update.Wait();
        EXPECT_EQ(done.exitCode, 0) << done.err;
        EXPECT_EQ(LastJson(done.out)["result"], "updated") << done.out;
        ExpectUpdated(*chosen);
        ExpectUntouched(*other, c.otherMode);
    }
}

}  // namespace
}  // namespace corvale
