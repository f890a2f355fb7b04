#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "virtual/device_host.h"
#include "virtual/replay/trace_reader.h"

// A device model that plays a recorded wire trace back: it expects the host's output reports
// in the recorded order and answers each with the input reports recorded after it, up to the
// next output report. Where the recorded product ID changes, it leaves the bus and comes back
// under the new one, as a device switching modes does. The first output report that is not
// the recorded one (or comes after the recording's end) is the departure: the device then
// leaves the bus, so that the host fails at once instead of waiting for replies.
namespace corvale::virt {

struct ReplayDeparture {
    int line = 0;  // the trace's line the host departed at (one past the last after the end)
    std::vector<std::uint8_t> expected;  // the recorded data bytes; empty after the end
    std::vector<std::uint8_t> sent;      // the host's data bytes
};

class ReplayDevice final : public DeviceModel {
public:
    explicit ReplayDevice(std::vector<TracedReport> trace);
    ~ReplayDevice() override;  // Stop
    ReplayDevice(const ReplayDevice&) = delete;
    ReplayDevice& operator=(const ReplayDevice&) = delete;

    // The product ID to serve the device under first: the recording's first.
    std::uint16_t ProductId() const;
    // Binds to the host serving the device and sends the input reports recorded before the
    // first output report.
    void Bind(DeviceHost& host);
    void OnOutputReport(const std::uint8_t* data) override;
    // Ends the mode switches in progress; the host is not called any more.
    void Stop();

    std::optional<ReplayDeparture> Departure() const;
    // The line of the next recorded output report the host has not sent; 0 when none is left.
    int NextExpectedLine() const;
    // What the replay found, in one sentence for the user.
    std::string Summary() const;

private:
    // Under mutex_: sends the input reports from position_ on that the device gives under its
    // current product ID, up to the next output report; starts the mode switch when the
    // recording goes on under another product ID.
    void Answer();
    void Leave();  // under mutex_
    int NextOutLine() const;  // under mutex_
    void Work();

    const std::vector<TracedReport> trace_;
    const std::uint16_t firstProductId_;
    // Guards everything below and is held while the host is called, so that the input
    // reports reach the host in the recorded order. The host's own locks are taken inside it.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    DeviceHost* host_ = nullptr;
    std::size_t position_ = 0;  // the next report of the trace
    std::uint16_t productId_ = 0;
    bool attached_ = true;
    bool switching_ = false;  // from the last reply under one product ID to the return
    bool leaveNow_ = false;
    bool stopping_ = false;
    std::optional<ReplayDeparture> departure_;
    std::thread worker_;
};

}  // namespace corvale::virt
