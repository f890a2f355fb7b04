/*
 * Tests the in-process HID bus from both ends: a VirtualDevice sends reports, leaves and returns,
 * while handles opened through the bus read, write and cancel. Tests open their handles before the
 * device sends, because a handle receives nothing sent before its open. A read with nothing queued
 * blocks, so tests that need a pending call run it through std::async and wait on its future with
 * a deadline. The bus also records the traffic as a wire trace, which the later tests use to check
 * content, order and timing.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "link/hid/corvale_identity.h"
#include "tests/support/echo_model.h"
#include "virtual/bus/virtual_hid_bus.h"

namespace corvale::virt {
namespace {

using namespace std::chrono_literals;

// An upper bound, not a delay: a wait ends as soon as its event happens, so a passing test does
// not spend this time.
constexpr auto kEventDeadline = 10s;

using Report = std::array<std::uint8_t, kDeviceReportDataLength>;
using Raw = std::vector<std::uint8_t>;

// Fills the whole report with one value, so a test can recognise it from a single byte. The data
// carries no report ID; on the host side that byte comes first, and the value is therefore found
// at index 1 of a raw report.
Report Filled(std::uint8_t value) {
    Report data;
    data.fill(value);
    return data;
}

// Meant for a bus with one plugged device. A wrong count is recorded as a failure but does not
// stop the test: with several paths the first is opened, and with none the result is null.
std::unique_ptr<HidDevice> OpenOnly(VirtualHidBus& bus) {
    std::vector<std::string> paths;
    EXPECT_TRUE(bus.Enumerate(paths));
    EXPECT_EQ(paths.size(), 1u);
    return paths.empty() ? nullptr : bus.Open(paths.front());
}

// Call this only when a report is already queued or on its way, since Read blocks otherwise. The
// buffer takes its size from the handle, so it also fits devices with a configured input length.
Raw ReadRaw(HidDevice& handle) {
    Raw report(static_cast<std::size_t>(handle.Info().inputReportLength));
    EXPECT_EQ(handle.Read(report.data()), HidReadResult::Report);
    return report;
}

TEST(VirtualHidBus, EveryOpenHandleReceivesEveryInputReport) {
    VirtualHidBus bus;
    VirtualDevice& device = bus.AddDevice({}, nullptr);
    auto first = OpenOnly(bus);
    auto second = OpenOnly(bus);
    ASSERT_TRUE(first && second);
    device.SendInputReport(Filled(1).data());
    device.SendInputReport(Filled(2).data());
    // Each handle has its own queue: draining both reports through the first must leave both for
    // the second, in the order they were sent.
    for (HidDevice* handle : {first.get(), second.get()}) {
        EXPECT_EQ(ReadRaw(*handle)[1], 1);
        EXPECT_EQ(ReadRaw(*handle)[1], 2);
    }
    // A handle opened later sees only what comes after its open.
    auto third = OpenOnly(bus);
    device.SendInputReport(Filled(3).data());
    EXPECT_EQ(ReadRaw(*third)[1], 3);
}

TEST(VirtualHidBus, InjectedReportsArePaddedOrCutToTheInputLength) {
    VirtualHidBus bus;
    VirtualDeviceConfig config;
    config.inputReportLength = 9;
    VirtualDevice& device = bus.AddDevice(config, nullptr);
    auto handle = OpenOnly(bus);
    // InjectInputReport takes raw bytes with the report ID already in front, whereas
    // SendInputReport takes the data alone. The configured length of 9 includes that ID byte: the
    // 3 bytes here gain six zeros, and the 100 bytes below are cut to their first nine.
    const Raw shortReport = {0x00, 0x11, 0x22};
    const Raw longReport(100, 0x5A);
    device.InjectInputReport(shortReport.data(), shortReport.size());
    device.InjectInputReport(longReport.data(), longReport.size());
    EXPECT_EQ(ReadRaw(*handle), (Raw{0x00, 0x11, 0x22, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ReadRaw(*handle), Raw(9, 0x5A));
}

TEST(VirtualHidBus, FullQueueDropsTheOldestReport) {
    VirtualHidBus bus;
    VirtualDeviceConfig config;
    config.inputQueueLimit = 2;
    VirtualDevice& device = bus.AddDevice(config, nullptr);
    auto handle = OpenOnly(bus);
    // Nothing is read while sending, so the third report finds the queue at its limit of 2. Report
    // 1 is dropped, and 2 and 3 remain in order.
    for (std::uint8_t i = 1; i <= 3; ++i) device.SendInputReport(Filled(i).data());
    EXPECT_EQ(ReadRaw(*handle)[1], 2);
    EXPECT_EQ(ReadRaw(*handle)[1], 3);
}

TEST(VirtualHidBus, OutputReportsReachTheModelWithoutTheReportIdByte) {
    VirtualHidBus bus;
    test_support::EchoModel model(nullptr, 0xEE);
    VirtualDeviceConfig config;
    config.outputReportId = 0x02;
    // Device and model refer to each other: the device is created with the model's address, and
    // the model is bound to the device afterwards. Bind must come before the first write, which
    // the model answers through the device.
    VirtualDevice& device = bus.AddDevice(config, &model);
    model.Bind(device);
    auto handle = OpenOnly(bus);

    Raw report(65, 0x33);
    report[0] = 0x02;
    report[1] = 0x44;
    // The write runs on another thread so that the wait for it can be limited by the deadline.
    auto write = std::async(std::launch::async, [&] { return handle->Write(report.data(), -1); });
    ASSERT_EQ(write.wait_for(kEventDeadline), std::future_status::ready);
    ASSERT_TRUE(write.get());
    ASSERT_EQ(model.Received().size(), 1u);
    EXPECT_EQ(model.Received()[0], Raw(report.begin() + 1, report.end()));
    EXPECT_EQ(ReadRaw(*handle)[1], 0x44);

    // 0xEE is the value given to the model's constructor. A report starting with it brings the
    // device back under the update product ID, and the write that caused this must still report
    // success.
    report[1] = 0xEE;
    write = std::async(std::launch::async, [&] { return handle->Write(report.data(), -1); });
    ASSERT_EQ(write.wait_for(kEventDeadline), std::future_status::ready);
    EXPECT_TRUE(write.get());
    EXPECT_EQ(device.ProductId(), kDeviceUpdateProductId);
}

TEST(VirtualHidBus, EnumerationFollowsOrderAndPresence) {
    VirtualHidBus bus;
    // The devices are added in the order 5, -1, so a listing in order of addition would put the
    // late one first. The version number 0x0E marks the early one, which shows that the listing is
    // sorted by enumerationOrder.
    VirtualDeviceConfig late, early, absent;
    late.enumerationOrder = 5;
    early.enumerationOrder = -1;
    early.versionNumber = 0x0E;
    absent.plugged = false;
    VirtualDevice& lateDevice = bus.AddDevice(late, nullptr);
    bus.AddDevice(early, nullptr);
    VirtualDevice& absentDevice = bus.AddDevice(absent, nullptr);

    // Every listed path opens.
    auto listed = [&] {
        std::vector<std::string> paths;
        EXPECT_TRUE(bus.Enumerate(paths));
        for (const auto& path : paths) EXPECT_NE(bus.Open(path), nullptr) << path;
        return paths;
    };
    std::vector<std::string> paths = listed();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(bus.Open(paths[0])->Info().versionNumber, 0x0E);
    EXPECT_NE(paths[0], paths[1]);

    // One device arrives and one leaves, so the count stays at two although the set has changed.
    absentDevice.Plug();
    lateDevice.Unplug();
    EXPECT_EQ(bus.Open(paths[1]), nullptr);  // the unplugged device's path is gone
    EXPECT_EQ(listed().size(), 2u);

    // Coming back is a new enumeration: the old path stays dead.
    lateDevice.Plug();
    EXPECT_EQ(bus.Open(paths[1]), nullptr);
    EXPECT_EQ(listed().size(), 3u);

    // Malformed or unknown paths must give null: empty, no numbers, a device that was not added, a
    // missing second number, trailing characters, a negative number and a foreign prefix.
    for (const char* bad : {"", "virtual/", "virtual/9/0", "virtual/1", "virtual/1/0x", "virtual/-1/0", "other/1/0"}) {
        EXPECT_EQ(bus.Open(bad), nullptr) << bad;
    }
}

TEST(VirtualHidBus, DetachFailsPendingReadsOfEveryHandle) {
    VirtualHidBus bus;
    VirtualDevice& device = bus.AddDevice({}, nullptr);
    auto first = OpenOnly(bus);
    auto second = OpenOnly(bus);
    Raw bufferA(65), bufferB(65);
    auto readA = std::async(std::launch::async, [&] { return first->Read(bufferA.data()); });
    auto readB = std::async(std::launch::async, [&] { return second->Read(bufferB.data()); });
    // Detach must find both reads already blocked. Without this wait it could run before the
    // threads reach Read, and the test would only cover reads begun on a dead handle.
    ASSERT_TRUE(device.WaitForBlockedReads(2, kEventDeadline));
    device.Detach();
    ASSERT_EQ(readA.wait_for(kEventDeadline), std::future_status::ready);
    ASSERT_EQ(readB.wait_for(kEventDeadline), std::future_status::ready);
    EXPECT_EQ(readA.get(), HidReadResult::Failed);
    EXPECT_EQ(readB.get(), HidReadResult::Failed);
    EXPECT_FALSE(first->Write(bufferA.data(), -1));
    // Reports sent while away are lost, and old handles stay dead after the return.
    device.SendInputReport(Filled(9).data());
    device.Attach(kDeviceNormalProductId);
    EXPECT_EQ(first->Read(bufferA.data()), HidReadResult::Failed);
    // Neither the refused write nor the report sent while the device was away counts as traffic.
    EXPECT_TRUE(bus.Trace().empty());
}

TEST(VirtualHidBus, CancelReleasesOnlyItsOwnHandleAndIsSticky) {
    VirtualHidBus bus;
    VirtualDevice& device = bus.AddDevice({}, nullptr);
    auto first = OpenOnly(bus);
    auto second = OpenOnly(bus);
    Raw bufferA(65), bufferB(65);
    auto readA = std::async(std::launch::async, [&] { return first->Read(bufferA.data()); });
    auto readB = std::async(std::launch::async, [&] { return second->Read(bufferB.data()); });
    ASSERT_TRUE(device.WaitForBlockedReads(2, kEventDeadline));
    first->CancelRead();
    ASSERT_EQ(readA.wait_for(kEventDeadline), std::future_status::ready);
    EXPECT_EQ(readA.get(), HidReadResult::Cancelled);
    // A wait of zero only asks whether the read has ended: the second handle must still be blocked
    // after the first was cancelled.
    EXPECT_EQ(readB.wait_for(0s), std::future_status::timeout);
    // This report also releases the second read. The destructor of a future from std::async waits
    // for its thread, so a read left blocked would hang the test at its end.
    device.SendInputReport(Filled(7).data());
    ASSERT_EQ(readB.wait_for(kEventDeadline), std::future_status::ready);
    EXPECT_EQ(readB.get(), HidReadResult::Report);
    // Cancellation wins even though a report was sent after it: the handle does not become
    // readable again.
    EXPECT_EQ(first->Read(bufferA.data()), HidReadResult::Cancelled);
}

TEST(VirtualHidBus, HandleOutlivingTheBusFailsCleanly) {
    std::unique_ptr<HidDevice> handle;
    {
        // The inner scope destroys the bus and its device while the handle lives on. Later calls
        // must fail at once instead of blocking or reaching into the destroyed bus.
        VirtualHidBus bus;
        bus.AddDevice({}, nullptr);
        handle = OpenOnly(bus);
    }
    Raw buffer(65);
    EXPECT_EQ(handle->Read(buffer.data()), HidReadResult::Failed);
    EXPECT_FALSE(handle->Write(buffer.data(), -1));
}

TEST(VirtualHidBus, WireTraceRecordsBothDirectionsAsJsonLines) {
    VirtualHidBus bus;
    VirtualDevice& device = bus.AddDevice({}, nullptr);
    auto handle = OpenOnly(bus);
    Raw out(65, 0);
    out[1] = 0xAB;
    ASSERT_TRUE(handle->Write(out.data(), 500));
    device.SendInputReport(Filled(0x0F).data());

    const std::vector<WireTraceEntry> trace = bus.Trace();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].direction, WireDirection::Out);
    EXPECT_EQ(trace[1].direction, WireDirection::In);
    EXPECT_LE(trace[0].time, trace[1].time);
    // The trace keeps the report as it was written, ID byte included, which is why the JSON data
    // below starts with 00 before ab and has length 65.
    EXPECT_EQ(trace[0].report, out);

    const std::string line = WireTraceLine(trace[0]);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.rfind("{\"t_us\":", 0), 0u);
    EXPECT_NE(line.find("\"device\":1,\"pid\":\"4021\",\"dir\":\"out\",\"len\":65,\"data\":\"00ab0000"),
              std::string::npos)
        << line;

    const std::string path = ::testing::TempDir() + "bus_wire_trace.jsonl";
    ASSERT_TRUE(bus.SaveTrace(path));
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string text; std::getline(file, text);) lines.push_back(text);
    // Removed before the assertions, so a failed check does not leave the file behind.
    std::remove(path.c_str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], line);
    EXPECT_NE(lines[1].find("\"dir\":\"in\",\"len\":65,\"data\":\"000f0f"), std::string::npos);

    EXPECT_FALSE(bus.SaveTrace(::testing::TempDir() + "no/such/dir/trace.jsonl"));
    bus.ClearTrace();
    EXPECT_TRUE(bus.Trace().empty());
}

TEST(VirtualHidBus, FullSpeedLinkCarriesOneReportPerMillisecondEachWay) {
    VirtualHidBus bus(LinkTiming::FullSpeed());
    VirtualDevice& device = bus.AddDevice({}, nullptr);
    auto handle = OpenOnly(bus);
    constexpr int kReports = 20;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kReports; ++i) device.SendInputReport(Filled(static_cast<std::uint8_t>(i)).data());
    for (int i = 0; i < kReports; ++i) EXPECT_EQ(ReadRaw(*handle)[1], i);
    // The first report may go out at once, so 20 reports are separated by 19 intervals and take at
    // least 19 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kReports - 1));

    Raw out(65, 0);
    const auto writeStart = std::chrono::steady_clock::now();
    for (int i = 0; i < kReports; ++i) ASSERT_TRUE(handle->Write(out.data(), -1));
    EXPECT_GE(std::chrono::steady_clock::now() - writeStart, std::chrono::milliseconds(kReports - 1));

    const std::vector<WireTraceEntry> trace = bus.Trace();
    ASSERT_EQ(trace.size(), 2u * kReports);
    for (std::size_t i = 1; i < trace.size(); ++i) {
        // The directions are paced separately, so neighbours of different direction may be closer
        // than 1 ms. All input is read before the first write, which puts the one change of
        // direction at index 20.
        if (trace[i].direction != trace[i - 1].direction) continue;
        EXPECT_GE(trace[i].time - trace[i - 1].time, 1ms) << i;
    }
}

}  // namespace
}  // namespace corvale::virt
