#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "link/hid/device_ids.h"
#include "link/hid/hid_interface_search.h"
#include "link/hid/hid_port.h"
#include "link/hid/hid_port_linux.h"
#include "tests/support/echo_model.h"
#include "virtual/hidraw/served_hid_device.h"

// The hidraw backend (through HidPort) against a device served as a real /dev/hidrawN node.
namespace corvale {
namespace {

using namespace std::chrono_literals;
using virt::ServedDeviceConfig;
using virt::ServedHidDevice;
using virt::ServedWait;

constexpr auto kDeadline = 5s;

std::unique_ptr<ServedHidDevice> Serve(ServedDeviceConfig config = {}) {
    return ServedHidDevice::Start(config, [](virt::DeviceHost& host) {
        virt::ServedModel served;
        served.model = std::make_unique<test_support::EchoModel>(&host);
        return served;
    });
}

std::vector<std::uint8_t> Pattern(std::uint8_t seed) {
    std::vector<std::uint8_t> data(kReportDataLength);
    for (int i = 0; i < kReportDataLength; ++i) data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seed + i);
    return data;
}

HidDeviceInfo* OpenCorvale(HidPort& port, std::uint16_t productId = kProductIdNormal, int index = 0) {
    return port.Open(kCorvaleVendorId, productId, kReportDataLength, kReportDataLength, index);
}

// A ReadReport on its own thread, so a test can act while it is blocked.
struct PendingRead {
    explicit PendingRead(HidPort& port)
        : result(std::async(std::launch::async, [&port, this] { return port.ReadReport(data.data()); })) {}
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kReportDataLength);
    std::future<int> result;
    bool Done(std::chrono::milliseconds within) { return result.wait_for(within) == std::future_status::ready; }
};

class HidrawPort : public testing::Test {
protected:
    void SetUp() override {
        device = Serve();
        ASSERT_NE(device, nullptr);
        ASSERT_NE(OpenCorvale(port), nullptr);
    }
    void TearDown() override {
        port.StopReading();
        port.Close();
    }
    // Blocks a read on `port` and waits until the server sees it waiting.
    std::unique_ptr<PendingRead> BlockRead(HidPort& p, int waiters = 1) {
        auto read = std::make_unique<PendingRead>(p);
        EXPECT_TRUE(device->WaitFor(ServedWait::ReadWaiters, waiters, kDeadline));
        EXPECT_FALSE(read->Done(0ms));
        return read;
    }

    std::unique_ptr<ServedHidDevice> device;
    HidPort port{PlatformHidBackend()};
};

struct LayoutCase {
    const char* name;
    std::uint8_t reportId;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class HidrawRoundTrip : public testing::TestWithParam<LayoutCase> {};

// Numbered and unnumbered reports reach the caller the same way: report-ID byte first on the
// wire, 64 data bytes out of ReadReport.
TEST_P(HidrawRoundTrip, EchoesWholeReportsAndReportsTheIdentity) {
    ServedDeviceConfig config;
    config.reportId = GetParam().reportId;
    config.versionNumber = 0x0213;
    auto device = Serve(config);
    ASSERT_NE(device, nullptr);
    HidPort port(PlatformHidBackend());
    HidDeviceInfo* info = OpenCorvale(port);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->attributes.vendorId, kCorvaleVendorId);
    EXPECT_EQ(info->attributes.productId, kProductIdNormal);
    EXPECT_EQ(info->attributes.versionNumber, 0x0213);
    EXPECT_EQ(info->attributes.inputReportLength, 65);
    EXPECT_EQ(info->attributes.outputReportLength, 65);
    EXPECT_EQ(info->outputReportId, config.reportId);

    for (std::uint8_t seed : {1, 200}) {
        const auto sent = Pattern(seed);
        ASSERT_EQ(port.WriteReport(sent.data(), 500), 1);
        std::vector<std::uint8_t> got(kReportDataLength);
        ASSERT_EQ(port.ReadReport(got.data()), 1);
        EXPECT_EQ(got, sent);
    }
    const auto trace = device->Trace();
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_EQ(trace[0].direction, virt::WireDirection::Out);
    EXPECT_EQ(trace[0].report.size(), 65u);
    EXPECT_EQ(trace[0].report[0], config.reportId);
    EXPECT_EQ(std::vector<std::uint8_t>(trace[0].report.begin() + 1, trace[0].report.end()), Pattern(1));
    port.StopReading();
    port.Close();
}

INSTANTIATE_TEST_SUITE_P(Layouts, HidrawRoundTrip, testing::Values(LayoutCase{"Unnumbered", 0}, LayoutCase{"Numbered", 9}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HidrawSearch, OtherReportLengthsAreNotMatched) {
    ServedDeviceConfig config;
    config.inputReportLength = 33;
    config.outputReportLength = 65;
    auto device = Serve(config);
    ASSERT_NE(device, nullptr);
    HidPort port(PlatformHidBackend());
    EXPECT_EQ(OpenCorvale(port), nullptr);
    EXPECT_EQ(port.isOpen.load(), 0);
    EXPECT_NE(port.Open(kCorvaleVendorId, kProductIdNormal, 32, 64, 0), nullptr);
    EXPECT_EQ(port.Open(kCorvaleVendorId, kProductIdNormalAlt, 32, 64, 0), nullptr);
    port.Close();
}

TEST(HidrawSearch, IndexCountsMatchesInEnumerationOrder) {
    auto first = Serve();
    ServedDeviceConfig other;
    other.productId = kProductIdUpdate;  // not a match: must not be counted
    auto between = Serve(other);
    auto second = Serve();
    ASSERT_TRUE(first && between && second);

    for (int index : {0, 1}) {
        HidPort port(PlatformHidBackend());
        ASSERT_NE(OpenCorvale(port, kProductIdNormal, index), nullptr) << index;
        const auto data = Pattern(static_cast<std::uint8_t>(index));
        ASSERT_EQ(port.WriteReport(data.data(), 500), 1);
        ServedHidDevice& expected = index == 0 ? *first : *second;
        EXPECT_TRUE(expected.WaitFor(ServedWait::OutputReports, 1, kDeadline)) << index;
        port.Close();
    }
    EXPECT_EQ(first->Status().outputReports, 1u);
    EXPECT_EQ(second->Status().outputReports, 1u);
    HidPort port(PlatformHidBackend());
    EXPECT_EQ(OpenCorvale(port, kProductIdNormal, 2), nullptr);
}

TEST_F(HidrawPort, OpenWithALengthAbove256ClosesTheOpenDevice) {
    EXPECT_EQ(device->Status().openHandles, 1);
    EXPECT_EQ(port.Open(kCorvaleVendorId, kProductIdNormal, 257, kReportDataLength, 0), nullptr);
    EXPECT_EQ(port.device(), nullptr);
    EXPECT_EQ(port.isOpen.load(), 0);
    EXPECT_TRUE(device->WaitFor(ServedWait::OpenHandlesAtMost, 0, kDeadline));
}

TEST_F(HidrawPort, StopReadingReleasesAPendingReadAtOnce) {
    auto read = BlockRead(port);
    const auto start = std::chrono::steady_clock::now();
    port.StopReading();
    ASSERT_TRUE(read->Done(kDeadline));
    EXPECT_EQ(read->result.get(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(HidrawPort, AfterStopReadingReportsAreDroppedAndWritesSendNothing) {
    port.StopReading();
    ASSERT_TRUE(device->InjectInputReport(std::vector<std::uint8_t>(65, 0x5A)));
    std::vector<std::uint8_t> got(kReportDataLength);
    EXPECT_EQ(port.ReadReport(got.data()), 0);
    const auto data = Pattern(3);
    EXPECT_EQ(port.WriteReport(data.data(), 500), 0);
    EXPECT_EQ(port.WriteReport(data.data(), -1), 0);
    EXPECT_EQ(device->Status().outputReports, 0u);
}

// As on the kernel's node: the write waits for the device whatever its time-out, and poll()
// calls the node writable meanwhile.
TEST_F(HidrawPort, AHeldWriteWaitsForTheDeviceAndIsDeliveredOnce) {
    ASSERT_TRUE(device->SetWritesTaken(false));
    const auto data = Pattern(4);
    auto write = std::async(std::launch::async, [&] { return port.WriteReport(data.data(), 0); });
    ASSERT_TRUE(device->WaitFor(ServedWait::WriteWaiters, 1, kDeadline));

    const int fd = ::open(device->Status().nodePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << errno;
    pollfd fds[1] = {{fd, POLLOUT, 0}};
    EXPECT_EQ(::poll(fds, 1, 0), 1);
    EXPECT_NE(fds[0].revents & POLLOUT, 0);
    ::close(fd);

    ASSERT_TRUE(device->SetWritesTaken(true));
    ASSERT_EQ(write.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(write.get(), 1);
    EXPECT_EQ(device->Status().outputReports, 1u);
}

TEST_F(HidrawPort, AStalledDeviceFailsTheWriteOnlyWhenTheTransportGivesUp) {
    ASSERT_TRUE(device->SetWritesTaken(false));
    const auto data = Pattern(8);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.WriteReport(data.data(), 500), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4500ms) << "the 5 s of the USB core, not the 500 ms asked for";
    // The report was never handed over: taking writes again delivers nothing late.
    ASSERT_TRUE(device->SetWritesTaken(true));
    EXPECT_EQ(device->Status().outputReports, 0u);
    EXPECT_EQ(port.WriteReport(data.data(), 500), 1);
    EXPECT_EQ(device->Status().outputReports, 1u);
}

TEST_F(HidrawPort, AnUnplugEndsAHeldWriteAtOnce) {
    ASSERT_TRUE(device->SetWritesTaken(false));
    const auto data = Pattern(9);
    auto write = std::async(std::launch::async, [&] { return port.WriteReport(data.data(), 500); });
    ASSERT_TRUE(device->WaitFor(ServedWait::WriteWaiters, 1, kDeadline));
    ASSERT_TRUE(device->Unplug());
    // Well before the held write would expire on its own.
    ASSERT_EQ(write.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(write.get(), 0);
    EXPECT_EQ(device->Status().outputReports, 0u);
}

TEST_F(HidrawPort, AWriteGoesOutWhileAReadIsBlocked) {
    auto read = BlockRead(port);
    const auto data = Pattern(5);
    ASSERT_EQ(port.WriteReport(data.data(), 500), 1);
    ASSERT_TRUE(read->Done(kDeadline));
    ASSERT_EQ(read->result.get(), 1);
    EXPECT_EQ(read->data, data);
}

TEST_F(HidrawPort, ASecondPortOpeningAndClosingLeavesThePendingReadUndisturbed) {
    auto read = BlockRead(port);
    for (int probe = 0; probe < 3; ++probe) {
        HidPort watcher(PlatformHidBackend());
        ASSERT_NE(OpenCorvale(watcher), nullptr);
        watcher.Close();
    }
    EXPECT_TRUE(device->WaitFor(ServedWait::OpenHandlesAtMost, 1, kDeadline));
    EXPECT_FALSE(read->Done(0ms));
    std::vector<std::uint8_t> report(65, 0);
    report[1] = 0x42;
    ASSERT_TRUE(device->InjectInputReport(report));
    ASSERT_TRUE(read->Done(kDeadline));
    ASSERT_EQ(read->result.get(), 1);
    EXPECT_EQ(read->data[0], 0x42);
}

TEST_F(HidrawPort, AnUnplugFailsThePendingReadAndLaterWrites) {
    auto read = BlockRead(port);
    ASSERT_TRUE(device->Unplug());
    ASSERT_TRUE(read->Done(kDeadline));
    EXPECT_EQ(read->result.get(), 0);
    const auto data = Pattern(6);
    EXPECT_EQ(port.WriteReport(data.data(), 500), 0);
    HidPort again(PlatformHidBackend());
    EXPECT_EQ(OpenCorvale(again), nullptr);
}

TEST_F(HidrawPort, AServerThatDiesFailsThePendingRead) {
    auto read = BlockRead(port);
    device->Kill();
    ASSERT_TRUE(read->Done(kDeadline));
    EXPECT_EQ(read->result.get(), 0);
    HidPort again(PlatformHidBackend());
    EXPECT_EQ(OpenCorvale(again), nullptr);
}

TEST_F(HidrawPort, ReenumerationShowsTheDeviceUnderTheNewProductIdOnly) {
    ASSERT_TRUE(device->Reenumerate(kProductIdUpdate));
    const auto data = Pattern(7);
    EXPECT_EQ(port.WriteReport(data.data(), 500), 0);
    HidPort probe(PlatformHidBackend());
    EXPECT_EQ(OpenCorvale(probe, kProductIdNormal), nullptr);
    ASSERT_NE(OpenCorvale(probe, kProductIdUpdate), nullptr);
    ASSERT_EQ(probe.WriteReport(data.data(), 500), 1);
    std::vector<std::uint8_t> got(kReportDataLength);
    ASSERT_EQ(probe.ReadReport(got.data()), 1);
    EXPECT_EQ(got, data);
    probe.Close();
}

// Only the Corvale's own refused node counts: a keyboard this user may not open is none of
// the updater's business.
TEST(HidrawPermissions, ARefusedOpenSaysSoAndOnlyOurRefusedNodesAreNamed) {
    ServedDeviceConfig config;
    config.openError = EACCES;
    auto corvale = Serve(config);
    ASSERT_NE(corvale, nullptr);
    ServedDeviceConfig keyboard = config;
    keyboard.vendorId = 0x046D;
    keyboard.productId = 0xC31C;
    auto other = Serve(keyboard);
    ASSERT_NE(other, nullptr);

    HidPort port(PlatformHidBackend());
    EXPECT_EQ(OpenCorvale(port), nullptr);
    EXPECT_EQ(port.openError, HidOpenError::AccessDenied);
    EXPECT_EQ(OpenCorvale(port, kProductIdUpdate), nullptr);
    EXPECT_EQ(port.openError, HidOpenError::NotFound);

    const std::string node = corvale->Status().nodePath;
    EXPECT_EQ(RefusedInterfaces(PlatformHidBackend(), kCorvaleVendorId, {kProductIdNormal, kProductIdUpdate}),
              std::vector<std::string>{node});
    HidOpenError error = HidOpenError::None;
    EXPECT_EQ(PlatformHidBackend().Open(node, &error), nullptr);
    EXPECT_EQ(error, HidOpenError::AccessDenied);
    EXPECT_EQ(PlatformHidBackend().Open("/dev/hidraw-none", &error), nullptr);
    EXPECT_EQ(error, HidOpenError::NotFound);
}

}  // namespace
}  // namespace corvale
