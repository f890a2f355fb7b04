#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/hid/corvale_identity.h"
#include "link/hid/hid_port.h"
#include "tests/support/sanitizer_slowdown.h"

// What HidPort promises on every backend, written once and run against each: the virtual bus,
// hidraw against a served node, and the Windows backend under Wine. A backend takes part
// through a test bed class, its adapter, which provides:
//
//   HidBackend& Backend();
//   bool Ready();                   // "the device" is present: an echo device (every output
//                                   // report comes back as an input report) under
//                                   // kProductIdNormal, unnumbered 64-byte reports
//   int Serve(productId, inputLength, outputLength);  // one more echo device: its number, or 0
//   HidDeviceInfo* Open(port, productId, inputLength, outputLength, index);  // once it is listed
//   bool Gone(productId);           // once no interface with this ID opens any more
//   bool WaitUntilBlocked(PendingRead&);   // the read waits on the device
//   bool WaitForHeldWrites(count);
//   bool Inject(report);            // a raw input report, report-ID byte first
//   bool SetWritesTaken(taken);
//   bool Unplug(); bool Plug(); bool Reenumerate(productId);
//   std::uint64_t Outputs(); std::uint64_t Outputs(int served);  // output reports taken
//   int OpenHandles(); bool WaitForOpenHandlesAtMost(count);  // used only where kCountsPortHandles
//   static constexpr bool kCountsPortHandles;  // the device's open handles are the ports' own
//   static constexpr int kUntakenWriteTimeoutMs;
//   static constexpr milliseconds kUntakenWriteEndsAfter, kUntakenWriteEndsBefore;
//   static constexpr int kInputReportsKept;      // reports the port's input queue holds
//   static constexpr bool kFullQueueDropsNewest;  // else a full queue drops its oldest
//
// A bed leaves the device as it found it when it is destroyed; each scenario leaves it plugged
// under its first product ID, taking writes.
namespace corvale::test_support {

using namespace std::chrono_literals;

// For events that should happen at once: generous, so a loaded machine never fails a correct
// program, yet a hang ends the test.
inline constexpr std::chrono::milliseconds kPortEventDeadline = 10s * kSanitizerSlowdown;
// What "at once" means where a test checks that an end did not wait for some time-out.
inline constexpr std::chrono::milliseconds kPortAtOnce = 1s * kSanitizerSlowdown;

// A ReadReport on its own thread, so a test can act while it is blocked.
struct PendingRead {
    explicit PendingRead(HidPort& port)
        : result(std::async(std::launch::async, [&port, this] { return port.ReadReport(data.data()); })) {}
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kReportDataLength);
    std::future<int> result;
    bool Done(std::chrono::milliseconds within) { return result.wait_for(within) == std::future_status::ready; }
};

inline std::vector<std::uint8_t> PortPattern(std::uint8_t seed) {
    std::vector<std::uint8_t> data(kReportDataLength);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(seed * 3 + i);
    return data;
}

// The port under test, open on the bed's device.
template <class Bed>
class HidPortScenarios : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bed.Ready());
        ASSERT_NE(Open(port), nullptr);
    }
    void TearDown() override {
        port.StopReading();
        port.Close();
    }

    HidDeviceInfo* Open(HidPort& p, std::uint16_t productId = kProductIdNormal, int index = 0) {
        return bed.Open(p, productId, kReportDataLength, kReportDataLength, index);
    }
    // A read on `port` that the device sees waiting.
    std::unique_ptr<PendingRead> BlockRead() {
        auto read = std::make_unique<PendingRead>(port);
        EXPECT_TRUE(bed.WaitUntilBlocked(*read));
        EXPECT_FALSE(read->Done(0ms));
        return read;
    }
    // Every echo is read back in the scenario that caused it: one left behind would answer
    // the next scenario's read (Wine's HID service keeps reading the node between ports).
    void ExpectEcho(HidPort& p, std::uint8_t seed) {
        const auto sent = PortPattern(seed);
        ASSERT_EQ(p.WriteReport(sent.data(), 500), 1);
        ExpectEchoOf(p, sent);
    }
    void ExpectEchoOf(HidPort& p, const std::vector<std::uint8_t>& sent) {
        std::vector<std::uint8_t> got(kReportDataLength);
        ASSERT_EQ(p.ReadReport(got.data()), 1);
        EXPECT_EQ(got, sent);
    }

    Bed bed;
    HidPort port{bed.Backend()};
};

TYPED_TEST_SUITE_P(HidPortScenarios);

TYPED_TEST_P(HidPortScenarios, EchoesWholeReportsAndReportsTheIdentity) {
    HidDeviceInfo* info = this->port.device();
    EXPECT_EQ(info->attributes.vendorId, kCorvaleVendorId);
    EXPECT_EQ(info->attributes.productId, kProductIdNormal);
    EXPECT_EQ(info->attributes.inputReportLength, 65);
    EXPECT_EQ(info->attributes.outputReportLength, 65);
    EXPECT_EQ(info->outputReportId, 0);
    EXPECT_EQ(info->inputReport.size(), 65u);
    EXPECT_EQ(info->outputReport.size(), 65u);
    const std::uint64_t before = this->bed.Outputs();
    for (std::uint8_t seed : {1, 70}) this->ExpectEcho(this->port, seed);
    EXPECT_EQ(this->bed.Outputs(), before + 2);
}

TYPED_TEST_P(HidPortScenarios, OtherReportLengthsAreNotMatched) {
    const int served = this->bed.Serve(kProductIdNormalAlt, 33, 65);
    ASSERT_NE(served, 0);
    HidPort other(this->bed.Backend());
    ASSERT_NE(this->bed.Open(other, kProductIdNormalAlt, 32, 64, 0), nullptr);
    other.Close();
    EXPECT_EQ(other.Open(kCorvaleVendorId, kProductIdNormalAlt, 64, 64, 0), nullptr);
    EXPECT_EQ(other.isOpen.load(), 0);
    EXPECT_EQ(other.Open(kCorvaleVendorId, kProductIdNormal, 32, 64, 0), nullptr);
    EXPECT_EQ(other.isOpen.load(), 0);
}

// Index i is the i-th matching interface in the backend's own enumeration order: found here by
// writing through each listed interface and seeing which device took the report.
TYPED_TEST_P(HidPortScenarios, IndexCountsMatchesInEnumerationOrder) {
    auto& bed = this->bed;
    const int first = bed.Serve(kProductIdNormalAlt, 65, 65);
    const int stranger = bed.Serve(kProductIdNormalAlt, 33, 65);  // not a match: never counted
    const int second = bed.Serve(kProductIdNormalAlt, 65, 65);
    ASSERT_TRUE(first && stranger && second);
    {
        HidPort last(bed.Backend());
        ASSERT_NE(bed.Open(last, kProductIdNormalAlt, kReportDataLength, kReportDataLength, 1), nullptr);
        last.Close();
    }

    std::vector<std::string> paths;
    ASSERT_TRUE(bed.Backend().Enumerate(paths));
    std::vector<int> listedOrder;
    for (const std::string& path : paths) {
        auto device = bed.Backend().Open(path);
        if (!device || device->Info().vendorId != kCorvaleVendorId || device->Info().productId != kProductIdNormalAlt ||
            !HasReportLengths(device->Info(), kReportDataLength, kReportDataLength)) {
            continue;
        }
        const std::uint64_t before[2] = {bed.Outputs(first), bed.Outputs(second)};
        const std::vector<std::uint8_t> report(65, 0);
        ASSERT_TRUE(device->Write(report.data(), 500));
        listedOrder.push_back(bed.Outputs(first) > before[0] ? first : bed.Outputs(second) > before[1] ? second : 0);
    }
    ASSERT_EQ(listedOrder.size(), 2u);
    ASSERT_NE(listedOrder[0], listedOrder[1]);

    for (int index : {0, 1}) {
        SCOPED_TRACE(index);
        const int expected = listedOrder[static_cast<std::size_t>(index)];
        const int other = expected == first ? second : first;
        const std::uint64_t before[2] = {bed.Outputs(expected), bed.Outputs(other)};
        HidPort port(bed.Backend());
        ASSERT_NE(port.Open(kCorvaleVendorId, kProductIdNormalAlt, kReportDataLength, kReportDataLength, index), nullptr);
        EXPECT_EQ(port.index, index);
        const auto data = PortPattern(static_cast<std::uint8_t>(index + 9));
        ASSERT_EQ(port.WriteReport(data.data(), 500), 1);
        EXPECT_EQ(bed.Outputs(expected), before[0] + 1);
        EXPECT_EQ(bed.Outputs(other), before[1]);
        port.Close();
    }
    EXPECT_EQ(bed.Outputs(stranger), 0u);
    HidPort none(bed.Backend());
    EXPECT_EQ(none.Open(kCorvaleVendorId, kProductIdNormalAlt, kReportDataLength, kReportDataLength, 2), nullptr);
}

TYPED_TEST_P(HidPortScenarios, OpenAboveTheLengthLimitClosesTheOpenDevice) {
    HidPort& port = this->port;
    EXPECT_EQ(port.Open(kCorvaleVendorId, kProductIdUpdate, 257, 64, 1), nullptr);
    EXPECT_EQ(port.device(), nullptr);
    EXPECT_EQ(port.isOpen.load(), 0);
    // The arguments of the failed Open are the ones recorded.
    EXPECT_EQ(port.productId, kProductIdUpdate);
    EXPECT_EQ(port.inputLength, 257);
    EXPECT_EQ(port.outputLength, 64);
    EXPECT_EQ(port.index, 1);
    const auto data = PortPattern(2);
    EXPECT_EQ(port.WriteReport(data.data(), 500), 0);
    if constexpr (TypeParam::kCountsPortHandles) {
        EXPECT_TRUE(this->bed.WaitForOpenHandlesAtMost(0));
    }

    ASSERT_NE(this->Open(port), nullptr);
    EXPECT_EQ(port.Open(kCorvaleVendorId, kProductIdNormal, 64, 300, 0), nullptr);
    EXPECT_EQ(port.Open(kCorvaleVendorId, kProductIdNormal, 0, 64, 0), nullptr);
    EXPECT_EQ(port.device(), nullptr);
    if constexpr (TypeParam::kCountsPortHandles) {
        EXPECT_TRUE(this->bed.WaitForOpenHandlesAtMost(0));
    }
}

TYPED_TEST_P(HidPortScenarios, StopReadingReleasesAPendingReadAtOnce) {
    auto read = this->BlockRead();
    const auto start = std::chrono::steady_clock::now();
    this->port.StopReading();
    ASSERT_TRUE(read->Done(kPortEventDeadline));
    EXPECT_EQ(read->result.get(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPortAtOnce);
    EXPECT_EQ(this->port.isOpen.load(), 0);
}

TYPED_TEST_P(HidPortScenarios, AfterStopReadingReportsAreDroppedAndWritesSendNothing) {
    const std::uint64_t before = this->bed.Outputs();
    this->port.StopReading();
    ASSERT_TRUE(this->bed.Inject(std::vector<std::uint8_t>(65, 0x5A)));
    std::vector<std::uint8_t> got(kReportDataLength);
    EXPECT_EQ(this->port.ReadReport(got.data()), 0);
    const auto data = PortPattern(3);
    EXPECT_EQ(this->port.WriteReport(data.data(), 500), 0);
    EXPECT_EQ(this->port.WriteReport(data.data(), -1), 0);
    EXPECT_EQ(this->bed.Outputs(), before);
}

// The device takes no report: the write yields 0 once the backend gives up (when that is
// depends on the backend), the report never arrives late, and the port stays usable.
TYPED_TEST_P(HidPortScenarios, AWriteNeverTakenYieldsZeroAndArrivesNeverLate) {
    const std::uint64_t before = this->bed.Outputs();
    ASSERT_TRUE(this->bed.SetWritesTaken(false));
    const auto data = PortPattern(4);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(this->port.WriteReport(data.data(), TypeParam::kUntakenWriteTimeoutMs), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, TypeParam::kUntakenWriteEndsAfter);
    EXPECT_LT(took, TypeParam::kUntakenWriteEndsBefore);
    ASSERT_TRUE(this->bed.SetWritesTaken(true));
    EXPECT_EQ(this->bed.Outputs(), before);
    this->ExpectEcho(this->port, 4);
    EXPECT_EQ(this->bed.Outputs(), before + 1);
}

TYPED_TEST_P(HidPortScenarios, AWriteGoesOutWhileAReadIsBlocked) {
    auto read = this->BlockRead();
    const auto data = PortPattern(5);
    ASSERT_EQ(this->port.WriteReport(data.data(), 500), 1);
    ASSERT_TRUE(read->Done(kPortEventDeadline));
    ASSERT_EQ(read->result.get(), 1);
    EXPECT_EQ(read->data, data);
}

TYPED_TEST_P(HidPortScenarios, ASecondPortOpeningAndClosingLeavesThePendingReadUndisturbed) {
    auto read = this->BlockRead();
    for (int probe = 0; probe < 3; ++probe) {
        HidPort watcher(this->bed.Backend());
        ASSERT_NE(this->Open(watcher), nullptr);
        if constexpr (TypeParam::kCountsPortHandles) {
            EXPECT_EQ(this->bed.OpenHandles(), 2);
        }
        watcher.Close();
    }
    if constexpr (TypeParam::kCountsPortHandles) {
        EXPECT_TRUE(this->bed.WaitForOpenHandlesAtMost(1));
    }
    EXPECT_FALSE(read->Done(0ms));
    std::vector<std::uint8_t> report(65, 0);
    report[1] = 0x42;
    report[64] = 0x24;
    ASSERT_TRUE(this->bed.Inject(report));
    ASSERT_TRUE(read->Done(kPortEventDeadline));
    ASSERT_EQ(read->result.get(), 1);
    EXPECT_EQ(read->data, std::vector<std::uint8_t>(report.begin() + 1, report.end()));
}

TYPED_TEST_P(HidPortScenarios, AnUnplugFailsThePendingReadAndLaterWritesUntilThePlug) {
    auto read = this->BlockRead();
    ASSERT_TRUE(this->bed.Unplug());
    ASSERT_TRUE(read->Done(kPortEventDeadline));
    EXPECT_EQ(read->result.get(), 0);
    const auto data = PortPattern(6);
    EXPECT_EQ(this->port.WriteReport(data.data(), 500), 0);
    // The system's word on the failure stays for support to read.
    const HidSystemError cause = this->port.LastFailure();
    EXPECT_TRUE(cause.Known());
    EXPECT_FALSE(cause.text.empty());
    EXPECT_TRUE(this->bed.Gone(kProductIdNormal));
    this->port.Close();
    ASSERT_TRUE(this->bed.Plug());
    ASSERT_NE(this->Open(this->port), nullptr);
    this->ExpectEcho(this->port, 6);
}

// The device comes back as a new enumeration, found only by its new ID. The port closes as
// the updater's connection does when the device leaves: Wine brings in the new device only
// once every handle of the removed one is closed.
TYPED_TEST_P(HidPortScenarios, ReenumerationShowsTheDeviceUnderTheNewProductIdOnly) {
    ASSERT_TRUE(this->bed.Reenumerate(kProductIdUpdate));
    EXPECT_TRUE(this->bed.Gone(kProductIdNormal));
    const auto data = PortPattern(7);
    EXPECT_EQ(this->port.WriteReport(data.data(), 500), 0);
    this->port.Close();
    HidPort update(this->bed.Backend());
    EXPECT_EQ(update.Open(kCorvaleVendorId, kProductIdNormal, kReportDataLength, kReportDataLength, 0), nullptr);
    ASSERT_NE(this->Open(update, kProductIdUpdate), nullptr);
    this->ExpectEcho(update, 7);
    update.Close();
    ASSERT_TRUE(this->bed.Reenumerate(kProductIdNormal));
    EXPECT_TRUE(this->bed.Gone(kProductIdUpdate));
}

TYPED_TEST_P(HidPortScenarios, AWriteWithoutLimitWaitsForTheDeviceAndIsDeliveredOnce) {
    ASSERT_TRUE(this->bed.SetWritesTaken(false));
    const std::uint64_t before = this->bed.Outputs();
    const auto data = PortPattern(8);
    auto write = std::async(std::launch::async, [&] { return this->port.WriteReport(data.data(), -1); });
    ASSERT_TRUE(this->bed.WaitForHeldWrites(1));
    EXPECT_EQ(write.wait_for(0ms), std::future_status::timeout);
    ASSERT_TRUE(this->bed.SetWritesTaken(true));
    ASSERT_EQ(write.wait_for(kPortEventDeadline), std::future_status::ready);
    EXPECT_EQ(write.get(), 1);
    EXPECT_EQ(this->bed.Outputs(), before + 1);
    this->ExpectEchoOf(this->port, data);
}

// The unplug ends the held write, well before any time-out of the transport's own (hidraw's
// USB core gives up after 5 s).
TYPED_TEST_P(HidPortScenarios, AnUnplugEndsAWriteWithoutLimitAtOnce) {
    ASSERT_TRUE(this->bed.SetWritesTaken(false));
    const std::uint64_t before = this->bed.Outputs();
    const auto data = PortPattern(9);
    auto write = std::async(std::launch::async, [&] { return this->port.WriteReport(data.data(), -1); });
    ASSERT_TRUE(this->bed.WaitForHeldWrites(1));
    ASSERT_TRUE(this->bed.Unplug());
    ASSERT_EQ(write.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(write.get(), 0);
    this->port.Close();
    ASSERT_TRUE(this->bed.SetWritesTaken(true));
    ASSERT_TRUE(this->bed.Plug());
    EXPECT_EQ(this->bed.Outputs(), before);
}

// The device sends a 100-report response while the port's reader is held (no read under
// way), then the reader resumes. Every bed holds the reader: nothing reads through the port's
// handle until the burst is in. What the queue kept is one unbroken run of the response: all
// of it, or a run without its first or its last report, which the link never takes as an
// answer. A report lost from the middle would splice the response.
TYPED_TEST_P(HidPortScenarios, AResponseSentWhileTheReaderIsHeldIsKeptWithoutAGap) {
    constexpr int kReports = 100;
    for (int i = 0; i < kReports; ++i) {
        std::vector<std::uint8_t> report(65, 0);
        report[1] = i == 0 ? 0x83 : i == kReports - 1 ? 0x85 : 0x84;
        report[2] = static_cast<std::uint8_t>(i);
        report[64] = 0xC5;
        ASSERT_TRUE(this->bed.Inject(report));
    }
    const int kept = std::min(kReports, TypeParam::kInputReportsKept);
    const int first = TypeParam::kFullQueueDropsNewest ? 0 : kReports - kept;
    for (int i = first; i < first + kept; ++i) {
        SCOPED_TRACE(i);
        PendingRead read(this->port);
        ASSERT_TRUE(read.Done(kPortEventDeadline));
        ASSERT_EQ(read.result.get(), 1);
        EXPECT_EQ(read.data[1], i);
        EXPECT_EQ(read.data[63], 0xC5);
    }
    // Nothing else was kept: the next read waits for the device.
    auto read = this->BlockRead();
    const auto data = PortPattern(11);
    ASSERT_EQ(this->port.WriteReport(data.data(), 500), 1);
    ASSERT_TRUE(read->Done(kPortEventDeadline));
    ASSERT_EQ(read->result.get(), 1);
    EXPECT_EQ(read->data, data);
}

REGISTER_TYPED_TEST_SUITE_P(HidPortScenarios, EchoesWholeReportsAndReportsTheIdentity, OtherReportLengthsAreNotMatched,
                            IndexCountsMatchesInEnumerationOrder, OpenAboveTheLengthLimitClosesTheOpenDevice,
                            StopReadingReleasesAPendingReadAtOnce, AfterStopReadingReportsAreDroppedAndWritesSendNothing,
                            AWriteNeverTakenYieldsZeroAndArrivesNeverLate,
                            AWriteGoesOutWhileAReadIsBlocked,
                            ASecondPortOpeningAndClosingLeavesThePendingReadUndisturbed,
                            AnUnplugFailsThePendingReadAndLaterWritesUntilThePlug,
                            ReenumerationShowsTheDeviceUnderTheNewProductIdOnly,
                            AWriteWithoutLimitWaitsForTheDeviceAndIsDeliveredOnce, AnUnplugEndsAWriteWithoutLimitAtOnce,
                            AResponseSentWhileTheReaderIsHeldIsKeptWithoutAGap);

// A conference device: the vendor collection that speaks the updater's protocol beside a
// standard collection of the same USB device. Only beds that can serve both take part; their
// adapter provides, besides the above:
//
//   CompositeDevice ServeComposite(Composite);   // under kProductIdNormalAlt, echo on the vendor collection
//   bool InjectInto(int served, report);          // a raw input report on that served device
enum class Composite {
    // One interface: a telephony collection (report ID 1) first, the vendor collection (ID 2).
    TelephonyBesideVendor,
    // Two interfaces: 0 a consumer-control collection with reports as long as the Corvale's, 1 the
    // vendor collection, unnumbered.
    ConsumerInterfaceBesideVendor,
};

// Served device numbers (as Outputs and InjectInto take them); the same for one interface.
struct CompositeDevice {
    int vendor = 0;
    int other = 0;
};

template <class Bed>
class HidPortCompositeScenarios : public testing::Test {
protected:
    // The port finds the vendor collection, and reports go out and come back with its report
    // ID while the other collection sends reports of its own.
    void ExchangeBesideTheOtherCollection(Composite kind, std::uint8_t reportId, const std::vector<std::uint8_t>& other) {
        const CompositeDevice device = bed.ServeComposite(kind);
        ASSERT_NE(device.vendor, 0);
        ASSERT_NE(device.other, 0);
        HidPort port(bed.Backend());
        HidDeviceInfo* info = bed.Open(port, kProductIdNormalAlt, kReportDataLength, kReportDataLength, 0);
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(IsVendorDefinedUsagePage(info->attributes.usagePage));
        EXPECT_EQ(info->outputReportId, reportId);
        const std::uint64_t before[2] = {bed.Outputs(device.vendor), bed.Outputs(device.other)};
        for (std::uint8_t seed : {21, 22}) {
            SCOPED_TRACE(seed);
            ASSERT_TRUE(bed.InjectInto(device.other, other));
            const auto sent = PortPattern(seed);
            ASSERT_EQ(port.WriteReport(sent.data(), 500), 1);
            std::vector<std::uint8_t> got(kReportDataLength);
            ASSERT_EQ(port.ReadReport(got.data()), 1);
            EXPECT_EQ(got, sent);
            EXPECT_EQ(info->inputReport[0], reportId);
        }
        EXPECT_EQ(bed.Outputs(device.vendor), before[0] + 2);
        if (device.other != device.vendor) {
            EXPECT_EQ(bed.Outputs(device.other), before[1]);
        }
        // The device has one interface to speak to, whatever the lengths of its others.
        HidPort second(bed.Backend());
        EXPECT_EQ(second.Open(kCorvaleVendorId, kProductIdNormalAlt, kReportDataLength, kReportDataLength, 1), nullptr);
        port.StopReading();
        port.Close();
    }

    Bed bed;
};

// The two shapes are separate suites: a bed instantiates the ones it can serve.
template <class Bed>
class HidPortTelephonyScenarios : public HidPortCompositeScenarios<Bed> {};
template <class Bed>
class HidPortSecondInterfaceScenarios : public HidPortCompositeScenarios<Bed> {};

TYPED_TEST_SUITE_P(HidPortTelephonyScenarios);

TYPED_TEST_P(HidPortTelephonyScenarios, TheVendorCollectionBesideTelephonyIsSpokenToWithItsReportId) {
    this->ExchangeBesideTheOtherCollection(Composite::TelephonyBesideVendor, 2, {1, 0x01});
}

REGISTER_TYPED_TEST_SUITE_P(HidPortTelephonyScenarios, TheVendorCollectionBesideTelephonyIsSpokenToWithItsReportId);

TYPED_TEST_SUITE_P(HidPortSecondInterfaceScenarios);

TYPED_TEST_P(HidPortSecondInterfaceScenarios, TheVendorInterfaceIsChosenOverAnotherOfTheSameLengths) {
    std::vector<std::uint8_t> volumeUp(65, 0);
    volumeUp[1] = 0xE9;
    this->ExchangeBesideTheOtherCollection(Composite::ConsumerInterfaceBesideVendor, 0, volumeUp);
}

REGISTER_TYPED_TEST_SUITE_P(HidPortSecondInterfaceScenarios, TheVendorInterfaceIsChosenOverAnotherOfTheSameLengths);

}  // namespace corvale::test_support
