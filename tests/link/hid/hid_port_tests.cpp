/*
 * Runs the shared port scenarios on an in-memory HID bus, then checks matching, report layout,
 * late completions, write time-outs, closed ports and backend installation directly. The bed hands
 * the scenarios a bus and passes their requests on to the bus's devices, which it knows by number;
 * device 0 is the one the scenarios plug, unplug and hold. Echo models answer writes in those
 * scenarios, while the direct tests use a recording model, or none, and inspect what reached the
 * device. One test replaces the bus with a small backend of its own to force a race between a
 * finishing read and StopReading.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string_view>
#include <vector>

#include "link/hid/corvale_identity.h"
#include "link/hid/hid_port.h"
#include "tests/link/hid/hid_port_scenarios.h"
#include "tests/support/echo_model.h"
#include "tests/support/scaled_clock.h"
#include "virtual/bus/virtual_hid_bus.h"
#include "link/hid/default_hid_backend.h"

namespace corvale {
namespace {

using namespace std::chrono_literals;
using namespace test_support;
using virt::VirtualDevice;
using virt::VirtualDeviceConfig;
using virt::VirtualHidBus;

// The shared port scenarios on the virtual bus, with echo devices.
class VirtualBusBed {
public:
    static constexpr bool kCountsPortHandles = true;
    // The bus honours the write's time-out itself.
    static constexpr int kUntakenWriteTimeoutMs = 200;
    // A write may not give up before its full 200 ms; the upper bound only catches a hang, so a
    // slow machine still passes.
    static constexpr std::chrono::milliseconds kUntakenWriteEndsAfter{kUntakenWriteTimeoutMs};
    static constexpr std::chrono::milliseconds kUntakenWriteEndsBefore = kPortEventDeadline;
    // The bus's default queue per handle, which drops its oldest report when full.
    static constexpr int kInputReportsKept = 1024;
    static constexpr bool kFullQueueDropsNewest = false;

    // This becomes device 0, the one Main() returns. It also keeps the number 0 from being handed
    // out by Serve, where the scenarios read 0 as a failure.
    VirtualBusBed() { Add(kProductIdNormal, 65, 65, 0); }

    HidBackend& Backend() { return bus_; }
    bool Ready() const { return true; }
    // Each device served later is listed earlier, so the bus's enumeration order, not the
    // order of adding, is what a search must follow.
    int Serve(std::uint16_t productId, int inputLength, int outputLength) {
        // The order is taken before the device is added: with only device 0 present the first one
        // served gets -1, the next -2. The bus then lists them as 2, 1, 0, the reverse of their
        // numbers.
        Add(productId, inputLength, outputLength, -static_cast<int>(devices_.size()));
        return static_cast<int>(devices_.size()) - 1;
    }
    HidDeviceInfo* Open(HidPort& port, std::uint16_t productId, int inputLength, int outputLength, int index) {
        return port.Open(kCorvaleVendorId, productId, inputLength, outputLength, index);
    }
    // The probe asks for 64 data bytes each way, so an interface with other lengths counts as gone
    // even while it is present. It is closed again so that it leaves no handle behind for the
    // handle counts.
    bool Gone(std::uint16_t productId) {
        HidPort probe(bus_);
        const bool found = Open(probe, productId, kReportDataLength, kReportDataLength, 0) != nullptr;
        probe.Close();
        return !found;
    }
    // The bus counts blocked reads per device and can't tell one PendingRead from another, so this
    // holds only while a single read is under way on device 0.
    bool WaitUntilBlocked(PendingRead&) { return Main().WaitForBlockedReads(1, kPortEventDeadline); }
    bool WaitForHeldWrites(int count) { return Main().WaitForBlockedWrites(count, kPortEventDeadline); }
    // The bytes include the leading report-ID byte, so an unnumbered report is 65 bytes long and
    // starts with 0.
    bool Inject(const std::vector<std::uint8_t>& report) {
        Main().InjectInputReport(report.data(), report.size());
        return true;
    }
    bool SetWritesTaken(bool taken) {
        Main().SetWritesTaken(taken);
        return true;
    }
    bool Unplug() {
        Main().Unplug();
        return true;
    }
    bool Plug() {
        Main().Plug();
        return true;
    }
    // Device 0 stays the same object under its new product ID, so Main() remains valid and a
    // second call can give the old ID back.
    bool Reenumerate(std::uint16_t productId) {
        Main().Reenumerate(productId);
        return true;
    }
    std::uint64_t Outputs(int served = 0) { return devices_.at(static_cast<std::size_t>(served))->OutputReportCount(); }
    int OpenHandles() { return Main().OpenHandleCount(); }
    // Closing a handle on the bus takes effect before Close returns.
    bool WaitForOpenHandlesAtMost(int count) { return Main().OpenHandleCount() <= count; }

    // As Windows shows a composite device: each collection an interface of its own, all on one
    // USB port; the other collection is listed first.
    CompositeDevice ServeComposite(Composite kind) {
        VirtualDeviceConfig other;
        other.productId = kProductIdNormalAlt;
        other.location = "composite";
        other.enumerationOrder = -100;
        // Copied before the usage page and report IDs are changed below, so the vendor collection
        // shares the product ID and location but keeps the default usage page.
        VirtualDeviceConfig vendor = other;
        vendor.enumerationOrder = -99;
        if (kind == Composite::TelephonyBesideVendor) {
            // Two bytes are the report ID and one data byte, the size of the report the telephony
            // scenario injects. These lengths alone rule the collection out for a port asking for
            // 64 data bytes.
            other.usagePage = 0x000B;
            other.inputReportLength = other.outputReportLength = 2;
            other.inputReportId = other.outputReportId = 1;
            vendor.inputReportId = vendor.outputReportId = 2;
        } else {
            // The lengths stay equal to the vendor collection's and this one is listed first, so a
            // search that went by IDs and lengths alone would pick the wrong interface.
            other.usagePage = 0x000C;
        }
        // Without a model this collection echoes nothing; its input reports are the ones a
        // scenario injects.
        const int otherNumber = Add(other, nullptr);
        // The model must exist before the device that is given its address, and can be bound only
        // once that device exists, hence create, add, bind.
        models_.emplace_back();
        const int vendorNumber = Add(vendor, &models_.back());
        models_.back().Bind(*devices_.back());
        return {vendorNumber, otherNumber};
    }
    bool InjectInto(int served, const std::vector<std::uint8_t>& report) {
        devices_.at(static_cast<std::size_t>(served))->InjectInputReport(report.data(), report.size());
        return true;
    }

private:
    VirtualDevice& Main() { return *devices_.front(); }
    void Add(std::uint16_t productId, int inputLength, int outputLength, int enumerationOrder) {
        VirtualDeviceConfig config;
        // The vendor ID keeps its default, which is the Corvale one the ports search for.
        config.productId = productId;
        config.inputReportLength = inputLength;
        config.outputReportLength = outputLength;
        config.enumerationOrder = enumerationOrder;
        models_.emplace_back();
        Add(config, &models_.back());
        models_.back().Bind(*devices_.back());
    }
    // Returns the device's index in devices_, the number that Outputs and InjectInto take. The
    // model may be null and is not owned by the bus.
    int Add(const VirtualDeviceConfig& config, virt::DeviceModel* model) {
        devices_.push_back(&bus_.AddDevice(config, model));
        return static_cast<int>(devices_.size()) - 1;
    }

    VirtualHidBus bus_;
    // A deque, because growing it at the end leaves the earlier models where they are; the bus
    // holds pointers to them.
    std::deque<EchoModel> models_;
    // Borrowed from the bus and only ever appended to, so a number once handed out keeps naming
    // the same device.
    std::vector<VirtualDevice*> devices_;
};

// Each test builds a new fixture and with it a new bed and bus, so no device, handle or queued
// report carries over from one scenario to the next.
INSTANTIATE_TYPED_TEST_SUITE_P(VirtualBus, HidPortScenarios, VirtualBusBed);
INSTANTIATE_TYPED_TEST_SUITE_P(VirtualBus, HidPortTelephonyScenarios, VirtualBusBed);
INSTANTIATE_TYPED_TEST_SUITE_P(VirtualBus, HidPortSecondInterfaceScenarios, VirtualBusBed);

using Report = std::array<std::uint8_t, kReportDataLength>;

// Neighbouring bytes differ by one, so a report shifted by a byte, for instance by a misplaced
// report ID, doesn't compare equal. Pattern(0x40) runs from 0x40 to 0x7F.
Report Pattern(std::uint8_t seed) {
    Report data{};
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(seed + i);
    return data;
}

// Keeps a copy of each output report in order of arrival. The lock lets a test read the list while
// a report is delivered on another thread.
class RecordingModel : public virt::DeviceModel {
public:
    void OnOutputReport(const std::uint8_t* data) override {
        std::lock_guard lock(mutex_);
        reports_.emplace_back();
        // `data` starts after the report-ID byte and must hold 64 bytes, so this model suits only
        // devices with output reports of at least 65 bytes.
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

// The bus starts empty: a test calls Add for each device it needs, and all devices added this way
// record into the one model.
class HidPortTest : public ::testing::Test {
protected:
    VirtualDevice& Add(VirtualDeviceConfig config = {}) { return bus.AddDevice(config, &model); }
    HidDeviceInfo* OpenCorvale(HidPort& port, int index = 0) {
        return port.Open(kCorvaleVendorId, kProductIdNormal, kReportDataLength, kReportDataLength, index);
    }
    VirtualHidBus bus;
    RecordingModel model;
};

struct MatchCase {
    const char* name;
    VirtualDeviceConfig config;
    bool matches;
};

// Each row but the first changes one field of a default device, so a failure names the field that
// was ignored. Lengths include the report-ID byte: 65 is 64 data bytes plus one, and therefore 64
// and 66 must both be refused.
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
        // A bus per case makes the changed device the only candidate; a matching one left from an
        // earlier row would hide a refusal.
        VirtualHidBus caseBus;
        caseBus.AddDevice(c.config, nullptr);
        HidPort port(caseBus);
        HidDeviceInfo* device = OpenCorvale(port);
        EXPECT_EQ(device != nullptr, c.matches);
        EXPECT_EQ(port.isOpen.load(), c.matches ? 1 : 0);
        port.Close();
    }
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
    // Takes the 64 data bytes only; the device puts its own report ID 0x03 in front, which is
    // later found in inputReport[0].
    device.SendInputReport(sent.data());
    Report received{};
    ASSERT_EQ(port.ReadReport(received.data()), 1);
    EXPECT_EQ(received, sent);
    EXPECT_EQ(info->inputReport[0], 0x03);

    const Report written = Pattern(0x90);
    // Both kinds of write, without a limit and with a time-out, must send the same bytes.
    ASSERT_EQ(port.WriteReport(written.data(), -1), 1);
    ASSERT_EQ(port.WriteReport(written.data(), 500), 1);
    EXPECT_EQ(model.Reports(), (std::vector<Report>{written, written}));
    const std::vector<virt::WireTraceEntry> trace = bus.Trace();
    // The trace holds both directions in order: entry 0 is the input report, entries 1 and 2 are
    // the two writes.
    ASSERT_EQ(trace.size(), 3u);
    ASSERT_EQ(trace[1].report.size(), 65u);
    EXPECT_EQ(trace[1].report[0], 0x07);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), trace[1].report.begin() + 1));
    port.Close();
}

// A backend whose read completes with a report even when it has been cancelled: the race in
// which the platform finishes a read just as StopReading signals it.
class LateCompletionBackend : public HidBackend {
public:
    // The wait state lives in the backend, so the backend must outlive its devices; the test
    // declares it before the port for that reason.
    class Device : public HidDevice {
    public:
        explicit Device(LateCompletionBackend& owner) : owner_(owner) {
            info_.vendorId = kCorvaleVendorId;
            info_.productId = kProductIdNormal;
            info_.inputReportLength = info_.outputReportLength = kReportDataLength + 1;
            info_.usagePage = 0xFF00;
        }
        const HidInterfaceInfo& Info() const override { return info_; }
        HidReadResult Read(std::uint8_t* report) override {
            std::unique_lock lock(owner_.mutex);
            // The flag is never reset, so a cancel that comes before the read starts isn't lost:
            // the read then finds it set and completes at once.
            owner_.changed.wait(lock, [&] { return owner_.cancelled; });
            // A non-zero filler, so that a report wrongly passed on would show in the caller's
            // zeroed buffer.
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
    // The thread may reach ReadReport before or after StopReading runs; both orders must yield 0.
    // The future's destructor waits for the read, so `out` and `port` outlive it.
    auto read = std::async(std::launch::async, [&] { return port.ReadReport(out.data()); });
    port.StopReading();
    ASSERT_EQ(read.wait_for(kPortEventDeadline), std::future_status::ready);
    EXPECT_EQ(read.get(), 0);
    // A result of 0 isn't enough: the late report's bytes must not have been copied out either.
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

    // `result` is both the value WriteReport returns and the number of reports the device gains.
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
    // The cases share one device and port, so a cancelled write that still arrived later would
    // upset a following count or the total at the end.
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

// Covers a port that was never opened, a second Close in a row, and an Open that finds nothing
// after them.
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

// The installed backend is global and held by address, so it must be removed before the local bus
// is destroyed. EXPECT is used throughout because a failing ASSERT would leave the test early and
// skip the removal.
TEST(HidBackendRegistry, InstalledBackendServesNewPortsUntilRemoved) {
    VirtualHidBus bus;
    bus.AddDevice({}, nullptr);
    InstallHidBackend(&bus);
    EXPECT_EQ(&CurrentHidBackend(), &bus);
    {
        // A port built without arguments uses the installed backend. The inner scope ends it
        // before that backend is removed.
        HidPort port;
        EXPECT_NE(port.Open(kCorvaleVendorId, kProductIdNormal, 64, 64, 0), nullptr);
        port.Close();
    }
    InstallHidBackend(nullptr);
    EXPECT_EQ(&CurrentHidBackend(), &PlatformHidBackend());
}

}  // namespace
}  // namespace corvale
