#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "link/hid/device_ids.h"
#include "link/hid/hid_port.h"
#include "tests/support/scaled_clock.h"
#include "virtual/bus/virtual_hid_bus.h"

namespace corvale {
namespace {

using namespace std::chrono_literals;
using virt::VirtualDevice;
using virt::VirtualDeviceConfig;
using virt::VirtualHidBus;

// Deadline for events that should happen at once: generous, so a loaded machine never fails
// a correct program, yet a hang ends the test.
constexpr auto kEventDeadline = 10s;

using Report = std::array<std::uint8_t, kReportDataLength>;

Report Pattern(std::uint8_t seed) {
    Report data{};
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(seed + i);
    return data;
}

class RecordingModel : public virt::DeviceModel {
public:
    void OnOutputReport(const std::uint8_t* data) override {
        std::lock_guard lock(mutex_);
        reports_.emplace_back();
        std::copy(data, data + kReportDataLength, reports_.back().begin());
    }
    std::vector<Report> Reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    std::mutex mutex_;
    std::vector<Report> reports_;
};

class HidPortTest : public ::testing::Test {
protected:
    VirtualDevice& Add(VirtualDeviceConfig config = {}) { return bus.AddDevice(config, &model); }
    HidDeviceInfo* OpenCorvale(HidPort& port, int index = 0) {
        return port.Open(kCorvaleVendorId, kProductIdNormal, kReportDataLength, kReportDataLength, index);
    }
    // Runs ReadReport on a reader thread, as the report link's receive thread does.
    static std::future<std::pair<int, Report>> ReadAsync(HidPort& port) {
        return std::async(std::launch::async, [&port] {
            Report out{};
            int result = port.ReadReport(out.data());
            return std::make_pair(result, out);
        });
    }

    VirtualHidBus bus;
    RecordingModel model;
};

struct MatchCase {
    const char* name;
    VirtualDeviceConfig config;
    bool matches;
};

TEST_F(HidPortTest, MatchesOnlyTheRequestedIdsAndSixtyFourDataBytes) {
    auto with = [](auto change) {
        VirtualDeviceConfig config;
        change(config);
        return config;
    };
    const MatchCase cases[] = {
        {"corvale", {}, true},
        {"other vendor", with([](auto& c) { c.vendorId = 0x845E; }), false},
        {"other product", with([](auto& c) { c.productId = kProductIdUpdate; }), false},
        {"32-byte input", with([](auto& c) { c.inputReportLength = 33; }), false},
        {"64-byte input without report-ID byte", with([](auto& c) { c.inputReportLength = 64; }), false},
        {"65-byte input", with([](auto& c) { c.inputReportLength = 66; }), false},
        {"32-byte output", with([](auto& c) { c.outputReportLength = 33; }), false},
        {"no output report", with([](auto& c) { c.outputReportLength = 0; }), false},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualHidBus caseBus;
        caseBus.AddDevice(c.config, nullptr);
        HidPort port(caseBus);
        HidDeviceInfo* device = OpenCorvale(port);
        EXPECT_EQ(device != nullptr, c.matches);
        EXPECT_EQ(port.isOpen.load(), c.matches ? 1 : 0);
        port.Close();
    }
}

TEST_F(HidPortTest, IndexCountsMatchesInEnumerationOrder) {
    VirtualDeviceConfig first, second, stranger;
    first.versionNumber = 0x0101;
    first.enumerationOrder = 2;
    second.versionNumber = 0x0202;
    second.enumerationOrder = 3;
    // Listed before both, but not a match: must not be counted.
    stranger.inputReportLength = 33;
    stranger.enumerationOrder = 1;
    Add(second);
    Add(stranger);
    Add(first);

    const std::pair<int, int> expected[] = {{0, 0x0101}, {1, 0x0202}, {2, -1}};
    for (auto [index, version] : expected) {
        SCOPED_TRACE(index);
        HidPort port(bus);
        HidDeviceInfo* device = OpenCorvale(port, index);
        if (version < 0) {
            EXPECT_EQ(device, nullptr);
        } else {
            ASSERT_NE(device, nullptr);
            EXPECT_EQ(device->attributes.versionNumber, version);
        }
        EXPECT_EQ(port.index, index);
        port.Close();
    }
}

TEST_F(HidPortTest, OpenAboveTheLengthLimitClosesTheOpenDevice) {
    VirtualDevice& device = Add();
    HidPort port(bus);
    ASSERT_NE(OpenCorvale(port), nullptr);
    ASSERT_EQ(device.OpenHandleCount(), 1);

    EXPECT_EQ(port.Open(kCorvaleVendorId, kProductIdUpdate, 257, 64, 1), nullptr);
    EXPECT_EQ(device.OpenHandleCount(), 0);
    EXPECT_EQ(port.device(), nullptr);
    EXPECT_EQ(port.isOpen.load(), 0);
    // The arguments of the failed Open are the ones recorded.
    EXPECT_EQ(port.productId, kProductIdUpdate);
    EXPECT_EQ(port.inputLength, 257);
    EXPECT_EQ(port.outputLength, 64);
    EXPECT_EQ(port.index, 1);

    ASSERT_NE(OpenCorvale(port), nullptr);
    EXPECT_EQ(port.Open(kCorvaleVendorId, kProductIdNormal, 64, 300, 0), nullptr);
    EXPECT_EQ(port.Open(kCorvaleVendorId, kProductIdNormal, 0, 64, 0), nullptr);
    EXPECT_EQ(device.OpenHandleCount(), 0);
}

TEST_F(HidPortTest, ReportIdByteLeadsEveryReportAndDataBytesFollow) {
    VirtualDeviceConfig config;
    config.inputReportId = 0x03;
    config.outputReportId = 0x07;
    VirtualDevice& device = Add(config);
    HidPort port(bus);
    HidDeviceInfo* info = OpenCorvale(port);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->outputReportId, 0x07);
    EXPECT_EQ(info->inputReport.size(), 65u);
    EXPECT_EQ(info->outputReport.size(), 65u);

    const Report sent = Pattern(0x40);
    device.SendInputReport(sent.data());
    Report received{};
    ASSERT_EQ(port.ReadReport(received.data()), 1);
    EXPECT_EQ(received, sent);
    EXPECT_EQ(info->inputReport[0], 0x03);

    const Report written = Pattern(0x90);
    ASSERT_EQ(port.WriteReport(written.data(), -1), 1);
    ASSERT_EQ(port.WriteReport(written.data(), 500), 1);
    EXPECT_EQ(model.Reports(), (std::vector<Report>{written, written}));
    const std::vector<virt::WireTraceEntry> trace = bus.Trace();
    ASSERT_EQ(trace.size(), 3u);
    ASSERT_EQ(trace[1].report.size(), 65u);
    EXPECT_EQ(trace[1].report[0], 0x07);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), trace[1].report.begin() + 1));
    port.Close();
}

TEST_F(HidPortTest, StopReadingReleasesAPendingReadAtOnce) {
    VirtualDevice& device = Add();
    HidPort port(bus);
    ASSERT_NE(OpenCorvale(port), nullptr);
    auto read = ReadAsync(port);
    ASSERT_TRUE(device.WaitForBlockedReads(1, kEventDeadline));

    port.StopReading();
    ASSERT_EQ(read.wait_for(kEventDeadline), std::future_status::ready);
    EXPECT_EQ(read.get().first, 0);
    EXPECT_EQ(port.isOpen.load(), 0);

    // Sticky: a report arriving afterwards is not read either.
    const Report late = Pattern(1);
    device.SendInputReport(late.data());
    Report out{};
    EXPECT_EQ(port.ReadReport(out.data()), 0);
    port.Close();
}

TEST_F(HidPortTest, WriteAfterStopReadingSendsNothing) {
    VirtualDevice& device = Add();
    HidPort port(bus);
    ASSERT_NE(OpenCorvale(port), nullptr);
    port.StopReading();
    const Report data = Pattern(2);
    EXPECT_EQ(port.WriteReport(data.data(), -1), 0);
    EXPECT_EQ(port.WriteReport(data.data(), 500), 0);
    EXPECT_EQ(device.OutputReportCount(), 0u);
    EXPECT_TRUE(model.Reports().empty());
    EXPECT_TRUE(bus.Trace().empty());
    port.Close();
}

// A backend whose read completes with a report even when it has been cancelled: the race in
// which the platform finishes a read just as StopReading signals it.
class LateCompletionBackend : public HidBackend {
public:
    class Device : public HidDevice {
    public:
        explicit Device(LateCompletionBackend& owner) : owner_(owner) {
            info_.vendorId = kCorvaleVendorId;
            info_.productId = kProductIdNormal;
            info_.inputReportLength = info_.outputReportLength = kReportDataLength + 1;
        }
        const HidInterfaceInfo& Info() const override { return info_; }
        HidReadResult Read(std::uint8_t* report) override {
            std::unique_lock lock(owner_.mutex);
            owner_.changed.wait(lock, [&] { return owner_.cancelled; });
            std::fill(report, report + info_.inputReportLength, std::uint8_t{0xAA});
            return HidReadResult::Report;
        }
        void CancelRead() override {
            std::lock_guard lock(owner_.mutex);
            owner_.cancelled = true;
            owner_.changed.notify_all();
        }
        bool Write(const std::uint8_t*, int) override { return true; }

    private:
        LateCompletionBackend& owner_;
        HidInterfaceInfo info_;
    };

    bool Enumerate(std::vector<std::string>& paths) override {
        paths.push_back("late");
        return true;
    }
    std::unique_ptr<HidDevice> Open(const std::string&, HidOpenError* = nullptr) override { return std::make_unique<Device>(*this); }

    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
};

TEST(HidPortLateCompletion, ReportCompletingAfterStopReadingIsDropped) {
    LateCompletionBackend backend;
    HidPort port(backend);
    ASSERT_NE(port.Open(kCorvaleVendorId, kProductIdNormal, 64, 64, 0), nullptr);
    Report out{};
    auto read = std::async(std::launch::async, [&] { return port.ReadReport(out.data()); });
    port.StopReading();
    ASSERT_EQ(read.wait_for(kEventDeadline), std::future_status::ready);
    EXPECT_EQ(read.get(), 0);
    EXPECT_EQ(out, Report{});
    port.Close();
}

TEST_F(HidPortTest, WriteNotTakenInTimeIsCancelledAndYieldsZero) {
    test_support::ScaledClock clock(0, 100);  // 500 ms pass in 50 ms
    test_support::ScopedClock scoped(clock);
    VirtualDevice& device = Add();
    HidPort port(bus);
    ASSERT_NE(OpenCorvale(port), nullptr);
    const Report data = Pattern(3);

    struct Case {
        const char* name;
        bool taken;
        int delayMs;
        int result;
    };
    const Case cases[] = {
        {"never taken", false, 0, 0},
        {"taken too late", true, 2000, 0},
        {"taken within the time-out", true, 100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.SetWritesTaken(c.taken);
        device.SetWriteDelay(c.delayMs);
        const std::size_t before = device.OutputReportCount();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(port.WriteReport(data.data(), 500), c.result);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(device.OutputReportCount(), before + static_cast<std::size_t>(c.result));
        // Waited for the device (or the time-out), not less.
        EXPECT_GE(elapsed, clock.Scaled(c.result ? c.delayMs : 500));
    }
    EXPECT_EQ(model.Reports().size(), 1u);
    port.Close();
}

TEST_F(HidPortTest, WriteWithoutLimitWaitsForTheDeviceAndFailsOnUnplug) {
    VirtualDevice& device = Add();
    HidPort port(bus);
    ASSERT_NE(OpenCorvale(port), nullptr);
    device.SetWritesTaken(false);
    const Report data = Pattern(4);
    auto write = std::async(std::launch::async, [&] { return port.WriteReport(data.data(), -1); });
    ASSERT_TRUE(device.WaitForBlockedWrites(1, kEventDeadline));
    device.SetWritesTaken(true);
    ASSERT_EQ(write.wait_for(kEventDeadline), std::future_status::ready);
    EXPECT_EQ(write.get(), 1);

    device.SetWritesTaken(false);
    write = std::async(std::launch::async, [&] { return port.WriteReport(data.data(), -1); });
    ASSERT_TRUE(device.WaitForBlockedWrites(1, kEventDeadline));
    device.Unplug();
    ASSERT_EQ(write.wait_for(kEventDeadline), std::future_status::ready);
    EXPECT_EQ(write.get(), 0);
    port.Close();
}

TEST_F(HidPortTest, SecondPortOnTheSameDeviceLeavesThePendingReadUndisturbed) {
    VirtualDevice& device = Add();
    HidPort link(bus);
    ASSERT_NE(OpenCorvale(link), nullptr);
    auto read = ReadAsync(link);
    ASSERT_TRUE(device.WaitForBlockedReads(1, kEventDeadline));

    for (int probe = 0; probe < 3; ++probe) {
        HidPort watcher(bus);
        ASSERT_NE(OpenCorvale(watcher), nullptr);
        EXPECT_EQ(device.OpenHandleCount(), 2);
        watcher.Close();
    }
    EXPECT_EQ(device.OpenHandleCount(), 1);
    EXPECT_EQ(read.wait_for(0s), std::future_status::timeout);

    const Report sent = Pattern(5);
    device.SendInputReport(sent.data());
    ASSERT_EQ(read.wait_for(kEventDeadline), std::future_status::ready);
    auto [result, received] = read.get();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(received, sent);
    link.Close();
}

TEST_F(HidPortTest, UnplugFailsThePendingReadAndLaterWrites) {
    VirtualDevice& device = Add();
    HidPort port(bus);
    ASSERT_NE(OpenCorvale(port), nullptr);
    auto read = ReadAsync(port);
    ASSERT_TRUE(device.WaitForBlockedReads(1, kEventDeadline));

    device.Unplug();
    ASSERT_EQ(read.wait_for(kEventDeadline), std::future_status::ready);
    EXPECT_EQ(read.get().first, 0);
    const Report data = Pattern(6);
    EXPECT_EQ(port.WriteReport(data.data(), 500), 0);
    port.Close();

    // Back under the update-mode ID: a new enumeration, found only by that ID.
    device.Attach(kProductIdUpdate);
    EXPECT_EQ(OpenCorvale(port), nullptr);
    ASSERT_NE(port.Open(kCorvaleVendorId, kProductIdUpdate, 64, 64, 0), nullptr);
    device.SendInputReport(data.data());
    Report out{};
    EXPECT_EQ(port.ReadReport(out.data()), 1);
    EXPECT_EQ(out, data);
    port.Close();
}

TEST_F(HidPortTest, ClosedPortFailsEveryOperationQuietly) {
    HidPort port(bus);
    Report data{};
    EXPECT_EQ(port.ReadReport(data.data()), 0);
    EXPECT_EQ(port.WriteReport(data.data(), -1), 0);
    port.StopReading();
    port.Close();
    port.Close();
    EXPECT_EQ(port.device(), nullptr);
    EXPECT_EQ(OpenCorvale(port), nullptr);  // nothing on the bus
}

TEST(HidBackendRegistry, InstalledBackendServesNewPortsUntilRemoved) {
    VirtualHidBus bus;
    bus.AddDevice({}, nullptr);
    InstallHidBackend(&bus);
    EXPECT_EQ(&CurrentHidBackend(), &bus);
    {
        HidPort port;
        EXPECT_NE(port.Open(kCorvaleVendorId, kProductIdNormal, 64, 64, 0), nullptr);
        port.Close();
    }
    InstallHidBackend(nullptr);
    EXPECT_EQ(&CurrentHidBackend(), &PlatformHidBackend());
}

}  // namespace
}  // namespace corvale
