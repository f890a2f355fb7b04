#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "link/hid/device_ids.h"
#include "link/hid/hid_port.h"
#include "tests/wine/harness_client.h"

// The Windows backend (through HidPort), unmodified, against a device served as a hidraw node
// and reached through Wine's SetupAPI and HID services. Run by corvale-wine-harness with an
// echo device (--model echo) as device 1; the harness's command port steers the devices.
namespace corvale {
namespace {

using namespace std::chrono_literals;

wine::HarnessClient* harness = nullptr;
constexpr auto kDeadline = 5s;

std::vector<std::uint8_t> Pattern(std::uint8_t seed) {
    std::vector<std::uint8_t> data(kReportDataLength);
    for (int i = 0; i < kReportDataLength; ++i) data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seed * 3 + i);
    return data;
}

// The device appears in SetupAPI a little after its node: there is no arrival event for a
// console program, so Open is retried until the deadline.
HidDeviceInfo* OpenWithin(HidPort& port, std::uint16_t productId, int inputLength = kReportDataLength,
                          int outputLength = kReportDataLength, int index = 0) {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
        if (HidDeviceInfo* info = port.Open(kCorvaleVendorId, productId, inputLength, outputLength, index)) return info;
        if (std::chrono::steady_clock::now() > until) return nullptr;
        Sleep(20);
    }
}

// Waits until Open stops finding the device (it leaves SetupAPI shortly after its node).
bool GoneWithin(std::uint16_t productId) {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
        HidPort probe;
        if (!probe.Open(kCorvaleVendorId, productId, kReportDataLength, kReportDataLength, 0)) return true;
        probe.Close();
        if (std::chrono::steady_clock::now() > until) return false;
        Sleep(20);
    }
}

std::uint64_t Outputs(int device = 1) {
    std::istringstream reply(harness->Send("status " + std::to_string(device)));
    std::string word;
    while (reply >> word) {
        if (word.rfind("outputs=", 0) == 0) return std::stoull(word.substr(8));
    }
    ADD_FAILURE() << "no status for device " << device;
    return 0;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

struct PendingRead {
    explicit PendingRead(HidPort& port)
        : result(std::async(std::launch::async, [&port, this] { return port.ReadReport(data.data()); })) {}
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kReportDataLength);
    std::future<int> result;
    bool Done(std::chrono::milliseconds within) { return result.wait_for(within) == std::future_status::ready; }
};

class WinePort : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(harness, nullptr);
        ASSERT_NE(OpenWithin(port, kProductIdNormal), nullptr);
    }
    void TearDown() override {
        port.StopReading();
        port.Close();
    }
    HidPort port;
};

TEST_F(WinePort, EchoesWholeReportsAndReportsTheIdentity) {
    HidDeviceInfo* info = port.device();
    EXPECT_EQ(info->attributes.vendorId, kCorvaleVendorId);
    EXPECT_EQ(info->attributes.productId, kProductIdNormal);
    EXPECT_EQ(info->attributes.inputReportLength, 65);
    EXPECT_EQ(info->attributes.outputReportLength, 65);
    EXPECT_EQ(info->outputReportId, 0);
    const std::uint64_t before = Outputs();
    for (std::uint8_t seed : {1, 70}) {
        const auto sent = Pattern(seed);
        ASSERT_EQ(port.WriteReport(sent.data(), 500), 1);
        std::vector<std::uint8_t> got(kReportDataLength);
        ASSERT_EQ(port.ReadReport(got.data()), 1);
        EXPECT_EQ(got, sent);
    }
    EXPECT_EQ(Outputs(), before + 2);
}

TEST(WineSearch, OtherReportLengthsAreNotMatched) {
    const std::string reply = harness->Send("serve 4026 33 65");
    ASSERT_EQ(reply.rfind("ok ", 0), 0u) << reply;
    const std::string number = reply.substr(3);
    HidPort port;
    ASSERT_NE(OpenWithin(port, kProductIdNormalAlt, 32, 64), nullptr);
    port.Close();
    EXPECT_EQ(port.Open(kCorvaleVendorId, kProductIdNormalAlt, 64, 64, 0), nullptr);
    EXPECT_TRUE(harness->Ok("remove " + number));
}

// Index 0 is the first match in SetupAPI's order, index 1 the next, and there is no third.
TEST(WineSearch, IndexCountsMatchesInEnumerationOrder) {
    std::string numbers[2];
    for (std::string& n : numbers) {
        const std::string reply = harness->Send("serve 4026 65 65");
        ASSERT_EQ(reply.rfind("ok ", 0), 0u) << reply;
        n = reply.substr(3);
    }
    HidPort last;
    ASSERT_NE(OpenWithin(last, kProductIdNormalAlt, kReportDataLength, kReportDataLength, 1), nullptr);
    last.Close();

    // The first matching interface in the backend's own enumeration order.
    std::vector<std::string> paths;
    ASSERT_TRUE(PlatformHidBackend().Enumerate(paths));
    std::string firstMatch;
    for (const std::string& path : paths) {
        auto device = PlatformHidBackend().Open(path);
        if (device && device->Info().vendorId == kCorvaleVendorId && device->Info().productId == kProductIdNormalAlt) {
            firstMatch = path;
            break;
        }
    }
    ASSERT_FALSE(firstMatch.empty());
    const std::uint64_t before[2] = {Outputs(std::stoi(numbers[0])), Outputs(std::stoi(numbers[1]))};
    {
        auto device = PlatformHidBackend().Open(firstMatch);
        ASSERT_NE(device, nullptr);
        std::vector<std::uint8_t> report(65, 0);
        ASSERT_TRUE(device->Write(report.data(), 500));
    }
    const int firstDevice = Outputs(std::stoi(numbers[0])) > before[0] ? 0 : 1;
    ASSERT_EQ(Outputs(std::stoi(numbers[firstDevice])), before[firstDevice] + 1);

    HidPort port;
    ASSERT_NE(port.Open(kCorvaleVendorId, kProductIdNormalAlt, kReportDataLength, kReportDataLength, 0), nullptr);
    const auto data = Pattern(9);
    ASSERT_EQ(port.WriteReport(data.data(), 500), 1);
    EXPECT_EQ(Outputs(std::stoi(numbers[firstDevice])), before[firstDevice] + 2);
    EXPECT_EQ(Outputs(std::stoi(numbers[1 - firstDevice])), before[1 - firstDevice]);
    port.Close();
    EXPECT_EQ(port.Open(kCorvaleVendorId, kProductIdNormalAlt, kReportDataLength, kReportDataLength, 2), nullptr);
    EXPECT_TRUE(harness->Ok("remove " + numbers[0]));
    EXPECT_TRUE(harness->Ok("remove " + numbers[1]));
}

TEST_F(WinePort, OpenWithALengthAbove256ClosesTheOpenDevice) {
    EXPECT_EQ(port.Open(kCorvaleVendorId, kProductIdNormal, kReportDataLength, 257, 0), nullptr);
    EXPECT_EQ(port.device(), nullptr);
    EXPECT_EQ(port.isOpen.load(), 0);
    const auto data = Pattern(2);
    EXPECT_EQ(port.WriteReport(data.data(), 500), 0);
}

TEST_F(WinePort, StopReadingReleasesAPendingReadAtOnce) {
    PendingRead read(port);
    EXPECT_FALSE(read.Done(50ms));
    const auto start = std::chrono::steady_clock::now();
    port.StopReading();
    ASSERT_TRUE(read.Done(kDeadline));
    EXPECT_EQ(read.result.get(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

TEST_F(WinePort, AfterStopReadingReportsAreDroppedAndWritesSendNothing) {
    PendingRead read(port);
    port.StopReading();
    ASSERT_TRUE(read.Done(kDeadline));
    EXPECT_EQ(read.result.get(), 0);
    ASSERT_TRUE(harness->Ok("inject " + Hex(std::vector<std::uint8_t>(65, 0x33))));
    std::vector<std::uint8_t> got(kReportDataLength);
    EXPECT_EQ(port.ReadReport(got.data()), 0);
    const std::uint64_t before = Outputs();
    const auto data = Pattern(3);
    EXPECT_EQ(port.WriteReport(data.data(), 500), 0);
    EXPECT_EQ(port.WriteReport(data.data(), -1), 0);
    EXPECT_EQ(Outputs(), before);
}

// Wine has already handed the report to the node when the port gives up on it, and Wine
// cannot cancel a write that is in the node: the port's cancel waits for that write to end,
// which the node does as a USB device's does, with a time-out of its own (5 s). The result
// is still 0, nothing reaches the device, and the port stays usable.
TEST_F(WinePort, AWriteNeverTakenIsCancelledAfterItsTimeOut) {
    const std::uint64_t before = Outputs();
    ASSERT_TRUE(harness->Ok("writes 0"));
    const auto data = Pattern(4);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.WriteReport(data.data(), 200), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, 10s);
    ASSERT_TRUE(harness->Ok("writes 1"));
    EXPECT_EQ(Outputs(), before);
    EXPECT_EQ(port.WriteReport(data.data(), 500), 1);
    EXPECT_EQ(Outputs(), before + 1);
}

TEST_F(WinePort, ASecondPortOpeningAndClosingLeavesThePendingReadUndisturbed) {
    PendingRead read(port);
    for (int probe = 0; probe < 3; ++probe) {
        HidPort watcher;
        ASSERT_NE(watcher.Open(kCorvaleVendorId, kProductIdNormal, kReportDataLength, kReportDataLength, 0), nullptr);
        watcher.Close();
    }
    EXPECT_FALSE(read.Done(0ms));
    std::vector<std::uint8_t> report(65, 0);
    report[1] = 0x42;
    ASSERT_TRUE(harness->Ok("inject " + Hex(report)));
    ASSERT_TRUE(read.Done(kDeadline));
    ASSERT_EQ(read.result.get(), 1);
    EXPECT_EQ(read.data[0], 0x42);
}

TEST_F(WinePort, AnUnplugFailsThePendingReadAndThePlugBringsItBack) {
    PendingRead read(port);
    ASSERT_TRUE(harness->Ok("unplug"));
    ASSERT_TRUE(read.Done(kDeadline));
    EXPECT_EQ(read.result.get(), 0);
    const auto data = Pattern(6);
    EXPECT_EQ(port.WriteReport(data.data(), 500), 0);
    EXPECT_TRUE(GoneWithin(kProductIdNormal));
    port.Close();
    ASSERT_TRUE(harness->Ok("plug"));
    ASSERT_NE(OpenWithin(port, kProductIdNormal), nullptr);
    EXPECT_EQ(port.WriteReport(data.data(), 500), 1);
}

// Wine brings in a new device only once every handle of a removed one is closed, so the
// port closes as the updater's connection does when the device leaves.
TEST_F(WinePort, ReenumerationShowsTheDeviceUnderTheNewProductIdOnly) {
    ASSERT_TRUE(harness->Ok("reenumerate 4022"));
    EXPECT_TRUE(GoneWithin(kProductIdNormal));
    const auto data = Pattern(7);
    EXPECT_EQ(port.WriteReport(data.data(), 500), 0);
    port.Close();
    HidPort update;
    ASSERT_NE(OpenWithin(update, kProductIdUpdate), nullptr);
    ASSERT_EQ(update.WriteReport(data.data(), 500), 1);
    std::vector<std::uint8_t> got(kReportDataLength);
    ASSERT_EQ(update.ReadReport(got.data()), 1);
    EXPECT_EQ(got, data);
    update.Close();
    ASSERT_TRUE(harness->Ok("reenumerate 4021"));
    EXPECT_TRUE(GoneWithin(kProductIdUpdate));
}

}  // namespace
}  // namespace corvale

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    corvale::wine::HarnessClient client;
    if (!client.Connected()) {
        // Run outside the harness there is no device to test against.
        const char* required = std::getenv("CORVALE_REQUIRE_TEST_BEDS");
        if (required != nullptr && std::string(required) == "1") {
            std::puts("FAILED: not run by corvale-wine-harness");
            return 1;
        }
        std::puts("not run by corvale-wine-harness: skipped");
        return 77;
    }
    corvale::harness = &client;
    return RUN_ALL_TESTS();
}
