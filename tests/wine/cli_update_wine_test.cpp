#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/wine/harness_client.h"
#include "tests/wine/terminal_program.h"

// The terminal program's Windows build, unmodified, under Wine against the virtual Corvale
// that corvale-wine-harness serves (--no-violations: the harness fails the run on any protocol
// violation): `update --yes --json --device X`, with X as `list --json` shows the device.
// Usage: corvale_wine_cli_tests [gtest options] --program corvale-fwupdate.exe [--serial TEXT]
// (--serial: the serial number the harness gave the device).
namespace corvale::wine {
namespace {

using namespace std::chrono_literals;

HarnessClient* harness = nullptr;
std::wstring program;
std::string servedSerial;

// Minutes only on a machine that is very busy: the update itself takes seconds.
constexpr auto kRunTime = 300s;

struct Run {
    DWORD exitCode = 0;
    std::string output;
    std::string errors;
};

testing::AssertionResult Ran(const std::vector<std::string>& args, Run& run) {
    ConsoleRun process;
    if (!process.Start(program, args)) return testing::AssertionFailure() << "cannot start the terminal program";
    const auto code = process.Wait(kRunTime);
    if (!code) return testing::AssertionFailure() << "the terminal program did not end in time";
    run = {*code, process.Output(), process.Errors()};
    return testing::AssertionSuccess();
}

// The one Corvale that `list --json` shows.
nlohmann::json ListedDevice(const TempFile& package) {
    // Wine's device manager lists a served node a moment after it appears: the program's own
    // watcher waits for it first.
    Run present;
    EXPECT_TRUE(Ran({"--package", package.Argument(), "status", "--wait", "60"}, present));
    // The package differs from what the device runs: it needs the update.
    EXPECT_EQ(present.exitCode, 6u) << present.errors;
    Run list;
    EXPECT_TRUE(Ran({"--package", package.Argument(), "list", "--json"}, list));
    EXPECT_EQ(list.exitCode, 0u) << list.errors;
    const nlohmann::json listed = nlohmann::json::parse(list.output, nullptr, false);
    if (!listed.contains("devices") || listed["devices"].size() != 1) {
        ADD_FAILURE() << "list shows one Corvale: " << list.output;
        return {};
    }
    const nlohmann::json& device = listed["devices"][0];
    EXPECT_EQ(device.value("mode", ""), "normal");
    EXPECT_EQ(device.value("busy", true), false);
    return device;
}

// Updates the device chosen as `choice` with a package that differs from what it runs, and
// checks that the update was confirmed and that the device runs the package afterwards.
void UpdateChosenDevice(const TempFile& package, const std::string& choice) {
    Run update;
    ASSERT_TRUE(Ran({"--package", package.Argument(), "update", "--yes", "--json", "--device", choice}, update));
    EXPECT_EQ(update.exitCode, 0u) << update.errors;
    const nlohmann::json result = nlohmann::json::parse(LastLine(update.output), nullptr, false);
    const nlohmann::json before = {{"UAMC", "3.12"}, {"FWUP", "3.12"}};
    const nlohmann::json after = {{"UAMC", "3.13"}, {"FWUP", "3.13"}};
    EXPECT_EQ(result.value("result", ""), "updated") << update.output << update.errors;
    EXPECT_EQ(result.value("versionsBefore", nlohmann::json()), before);
    EXPECT_EQ(result.value("versionsAfter", nlohmann::json()), after);
    EXPECT_EQ(harness->Send("ask version 21"), "ok 3.13");
    EXPECT_EQ(harness->Send("ask version 20"), "ok 3.13");
}

class WineTerminalUpdate : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(package.Write(SmallPackage("3.13"))); }
    TempFile package{L"cvp"};
};

// The path names the normal mode's product ID, which the device leaves at the switch to
// update mode: the program must follow it by its identity.
TEST_F(WineTerminalUpdate, ChosenByTheDevicePathThatListShows) {
    const nlohmann::json device = ListedDevice(package);
    const std::string path = device.value("path", "");
    ASSERT_FALSE(path.empty()) << device.dump();
    UpdateChosenDevice(package, path);
}

TEST_F(WineTerminalUpdate, ChosenByItsSerialNumber) {
    ASSERT_FALSE(servedSerial.empty()) << "run with --serial, as the harness serves the device";
    const nlohmann::json device = ListedDevice(package);
    ASSERT_EQ(device.value("serial", ""), servedSerial) << device.dump();
    UpdateChosenDevice(package, servedSerial);
}

}  // namespace
}  // namespace corvale::wine

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--program") {
            corvale::wine::program = corvale::wine::WindowsPath(std::wstring(value.begin(), value.end()));
        } else if (flag == "--serial") {
            corvale::wine::servedSerial = value;
        } else {
            std::fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    if (corvale::wine::program.empty()) {
        std::fputs("usage: corvale_wine_cli_tests [gtest options] --program PATH [--serial TEXT]\n", stderr);
        return 2;
    }
    corvale::wine::HarnessClient client;
    if (!client.Connected()) {
        // Run outside the harness there is no device to test against.
        const char* required = std::getenv("CORVALE_REQUIRE_TEST_BEDS");
        if (required != nullptr && std::strcmp(required, "1") == 0) {
            std::puts("FAILED: not run by corvale-wine-harness");
            return 1;
        }
        std::puts("not run by corvale-wine-harness: skipped");
        return 77;
    }
    corvale::wine::harness = &client;
    return RUN_ALL_TESTS();
}
