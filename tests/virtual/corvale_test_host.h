#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/scaled_clock.h"
#include "virtual/corvale/command_catalogue.h"
#include "virtual/corvale/crc16_genibus.h"
#include "virtual/corvale/device_reports.h"
#include "virtual/corvale/virtual_corvale.h"
#include "virtual/device_host.h"

// The host side of the model's tests, written from the report format alone: a DeviceHost that
// records what the model does, a request cutter and a response reader.
namespace corvale::virt::test {

inline constexpr auto kEventWait = std::chrono::seconds(10);

struct HostEvent {
    enum class Type { Report, Detach, Attach };
    Type type = Type::Report;
    Report report{};
    std::uint16_t productId = 0;
};

class CaptureHost final : public DeviceHost {
public:
    void SendInputReport(const std::uint8_t* data) override {
        HostEvent event;
        std::copy_n(data, event.report.size(), event.report.begin());
        Push(event);
    }
    void Detach() override { Push(HostEvent{HostEvent::Type::Detach}); }
    void Attach(std::uint16_t productId) override { Push(HostEvent{HostEvent::Type::Attach, {}, productId}); }

    // Waits until at least `count` events have arrived; false at the deadline.
    bool WaitForEvents(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kEventWait, [&] { return events_.size() >= count; });
    }
    std::vector<HostEvent> Events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_.size();
    }
    // Waits for the next event after those already taken and takes it.
    std::optional<HostEvent> Next() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, kEventWait, [&] { return events_.size() > taken_; })) return std::nullopt;
        return events_[taken_++];
    }
    // The next event if one has already arrived.
    std::optional<HostEvent> Poll() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (events_.size() <= taken_) return std::nullopt;
        return events_[taken_++];
    }

private:
    void Push(const HostEvent& event) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(event);
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<HostEvent> events_;
    std::size_t taken_ = 0;
};

// The model recorded exactly one violation, and it is the one described by `expected` (a
// part of its text).
inline ::testing::AssertionResult OneViolation(const std::vector<std::string>& violations, const std::string& expected) {
    if (violations.size() == 1 && violations[0].find(expected) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected one violation \"" << expected << "\", recorded "
                                         << ::testing::PrintToString(violations);
}

// A request message: the 8-byte header and the payload.
inline std::vector<std::uint8_t> Request(std::uint8_t kind, std::uint16_t code, std::uint8_t argument,
                                         const std::vector<std::uint8_t>& payload = {}) {
    const auto length = static_cast<std::uint16_t>(payload.size());
    std::vector<std::uint8_t> bytes(8 + payload.size(), 0);
    bytes[0] = kind;
    bytes[1] = static_cast<std::uint8_t>(code & 0xFF);
    bytes[2] = static_cast<std::uint8_t>(code >> 8);
    bytes[3] = argument;
    bytes[6] = static_cast<std::uint8_t>(length & 0xFF);
    bytes[7] = static_cast<std::uint8_t>(length >> 8);
    std::copy(payload.begin(), payload.end(), bytes.begin() + 8);
    return bytes;
}

// A data request of `code`: offset, CRC (by default the block's own), block.
inline std::vector<std::uint8_t> DataRequest(std::uint16_t code, std::uint32_t offset, const std::vector<std::uint8_t>& block,
                                             std::optional<std::uint16_t> crc = std::nullopt) {
    const std::uint16_t sent = crc.value_or(DeviceCrc16(block.data(), block.size()));
    std::vector<std::uint8_t> payload(6 + block.size());
    for (int i = 0; i < 4; ++i) payload[i] = static_cast<std::uint8_t>(offset >> (8 * i));
    payload[4] = static_cast<std::uint8_t>(sent & 0xFF);
    payload[5] = static_cast<std::uint8_t>(sent >> 8);
    std::copy(block.begin(), block.end(), payload.begin() + 6);
    return Request(kWrite, code, 0, payload);
}

// Cuts a request into 0x80, 0x81 ..., 0x82 reports of 63 payload bytes.
inline std::vector<Report> RequestReports(const std::vector<std::uint8_t>& message) {
    std::vector<Report> reports;
    for (std::size_t offset = 0; offset < message.size(); offset += kReportPayload) {
        Report report{};
        const std::size_t take = std::min<std::size_t>(kReportPayload, message.size() - offset);
        const bool last = offset + take == message.size();
        report[0] = offset == 0 ? kRequestFirst : (last ? kRequestLast : kRequestMiddle);
        std::copy_n(message.begin() + static_cast<std::ptrdiff_t>(offset), take, report.begin() + 1);
        reports.push_back(report);
    }
    return reports;
}

inline void Write(VirtualCorvale& model, const std::vector<std::uint8_t>& message) {
    for (const Report& report : RequestReports(message)) model.OnOutputReport(report.data());
}

inline void WriteReport(VirtualCorvale& model, Report report) { model.OnOutputReport(report.data()); }

// A response as the host puts it together, with the types of the reports that carried it.
struct Reply {
    std::vector<std::uint8_t> bytes;  // header and payload, cut at 8 + the length field
    std::vector<std::uint8_t> types;

    std::uint8_t Kind() const { return bytes[0]; }
    std::uint16_t Code() const { return static_cast<std::uint16_t>(bytes[1] | (bytes[2] << 8)); }
    std::uint8_t Argument() const { return bytes[3]; }
    std::uint8_t Status() const { return bytes[4]; }
    std::size_t Length() const { return bytes.size() - 8; }
    std::vector<std::uint8_t> Payload() const { return {bytes.begin() + 8, bytes.end()}; }
};

// Reads the next response from the host's events: 0x83, then 0x84 / 0x85 while the length
// asks for more. Other reports in between are skipped; nullopt when none comes in time or
// the device leaves first.
inline std::optional<Reply> NextReply(CaptureHost& host) {
    Reply reply;
    std::size_t expected = 0;
    while (auto event = host.Next()) {
        if (event->type != HostEvent::Type::Report) return std::nullopt;
        const std::uint8_t type = event->report[0];
        const bool first = type == kResponseFirst;
        const bool more = (type == kResponseMiddle || type == kResponseLast) && !reply.types.empty();
        if (!first && !more) continue;
        if (first) {
            reply = Reply{};
            expected = 8u + (event->report[7] | (event->report[8] << 8));
        }
        reply.types.push_back(type);
        reply.bytes.insert(reply.bytes.end(), event->report.begin() + 1, event->report.end());
        if (reply.bytes.size() >= expected || type == kResponseLast) {
            reply.bytes.resize(std::min(expected, reply.bytes.size()));
            return reply;
        }
    }
    return std::nullopt;
}

inline std::optional<Reply> Exchange(VirtualCorvale& model, CaptureHost& host, const std::vector<std::uint8_t>& request) {
    Write(model, request);
    return NextReply(host);
}

// A model bound to a capturing host; its delays run on a scaled clock (10 us per ms).
class ModelTest : public ::testing::Test {
protected:
    void Start(VirtualCorvaleConfig config = {}) {
        config.clock = &clock;
        model = std::make_unique<VirtualCorvale>(std::move(config));
        model->Bind(host);
    }
    void StartInUpdateMode() {
        VirtualCorvaleConfig config;
        config.startMode = DeviceMode::Update;
        Start(std::move(config));
    }
    std::optional<Reply> Ask(const std::vector<std::uint8_t>& request) { return Exchange(*model, host, request); }
    // True when the device has done all it planned and no event is left unread.
    bool Silent() {
        return model->WaitUntilIdle(std::chrono::duration_cast<std::chrono::milliseconds>(kEventWait)) && !host.Poll();
    }
    void Drain() {
        while (host.Poll()) {
        }
    }

    test_support::ScaledClock clock{0, 10};
    CaptureHost host;
    std::unique_ptr<VirtualCorvale> model;
};

}  // namespace corvale::virt::test
