#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "link/hid/corvale_identity.h"
#include "link/hid/hid_port.h"
#include "link/hid/recording_backend.h"
#include "virtual/bus/virtual_hid_bus.h"

namespace corvale {
namespace {

using namespace std::chrono_literals;
using Report = std::array<std::uint8_t, kReportDataLength>;

constexpr auto kEventDeadline = 10s;

Report Pattern(std::uint8_t seed) {
    Report data{};
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(seed * 3 + i);
    return data;
}

// Answers every output report with its bytes reversed, and returns from the write only once
// the host has read the answer: a recorder that placed a write after its completion would
// then list the answer first.
class AnsweringModel : public virt::DeviceModel {
public:
    void OnOutputReport(const std::uint8_t* data) override {
        Report answer;
        std::reverse_copy(data, data + kReportDataLength, answer.begin());
        std::unique_lock lock(mutex_);
        const int before = answersRead_;
        host->SendInputReport(answer.data());
        read_.wait_for(lock, kEventDeadline, [&] { return answersRead_ > before; });
    }
    void AnswerRead() {
        std::lock_guard lock(mutex_);
        ++answersRead_;
        read_.notify_all();
    }
    virt::DeviceHost* host = nullptr;

private:
    std::mutex mutex_;
    std::condition_variable read_;
    int answersRead_ = 0;
};

void ExpectSameReports(const std::vector<WireTraceEntry>& recorded, const std::vector<WireTraceEntry>& crossed) {
    ASSERT_EQ(recorded.size(), crossed.size());
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recorded[i].direction, crossed[i].direction);
        EXPECT_EQ(recorded[i].productId, crossed[i].productId);
        EXPECT_EQ(recorded[i].report, crossed[i].report);
    }
}

TEST(RecordingHidBackend, RecordsWhatTheHostWroteAndReadInTheOrderItCrossed) {
    virt::VirtualHidBus bus;
    AnsweringModel model;
    virt::VirtualDevice& device = bus.AddDevice({}, &model);
    model.host = &device;
    RecordingHidBackend recorder(bus);

    HidPort port(recorder);
    ASSERT_NE(port.Open(kCorvaleVendorId, kProductIdNormal, kReportDataLength, kReportDataLength, 0), nullptr);
    for (std::uint8_t seed : {1, 2, 3}) {
        auto reader = std::async(std::launch::async, [&] {
            Report answer{};
            const int read = port.ReadReport(answer.data());
            model.AnswerRead();
            return read == 1 ? answer : Report{};
        });
        ASSERT_EQ(port.WriteReport(Pattern(seed).data(), 1000), 1);
        Report expected = Pattern(seed);
        std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(reader.get(), expected);
    }
    ExpectSameReports(recorder.Trace(), bus.Trace());
    for (const WireTraceEntry& entry : recorder.Trace()) EXPECT_EQ(entry.device, 1);

    // A write the device never takes did not cross: it is left out.
    device.SetWritesTaken(false);
    EXPECT_EQ(port.WriteReport(Pattern(9).data(), 50), 0);
    EXPECT_EQ(recorder.Trace().size(), 6u);
    port.Close();

    // Back under another product ID and path: a second device in the recording.
    device.SetWritesTaken(true);
    device.Reenumerate(kProductIdUpdate);
    ASSERT_NE(port.Open(kCorvaleVendorId, kProductIdUpdate, kReportDataLength, kReportDataLength, 0), nullptr);
    auto reader = std::async(std::launch::async, [&] {
        Report answer{};
        port.ReadReport(answer.data());
        model.AnswerRead();
    });
    ASSERT_EQ(port.WriteReport(Pattern(4).data(), 1000), 1);
    reader.get();
    const std::vector<WireTraceEntry> trace = recorder.Trace();
    ASSERT_EQ(trace.size(), 8u);
    EXPECT_EQ(trace[6].device, 2);
    EXPECT_EQ(trace[6].productId, kProductIdUpdate);
    ExpectSameReports(trace, bus.Trace());
    port.Close();
}

}  // namespace
}  // namespace corvale
