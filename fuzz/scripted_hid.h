#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/hid/hid_backend.h"

// A HID bus with one Corvale whose input reports come from a script instead of a device:
// every complete request the host writes releases the next batch of reports. Once the
// batches have run out, the next request makes the device fail every read, as an unplugged
// device would. Deterministic: WaitUntilSettled tells when the host has taken every report
// released so far, so a fuzz input always takes the same path.
namespace corvale::fuzz {

using Report = std::array<std::uint8_t, 64>;

class ScriptedHid final : public HidBackend {
public:
    // Replaces the script; call while no device is open.
    void Load(std::vector<std::vector<Report>> batches);

    bool Enumerate(std::vector<std::string>& paths) override;
    std::unique_ptr<HidDevice> Open(const std::string& path, HidOpenError* error = nullptr) override;

    enum class Settled { Idle, Ended };
    // Blocks until the reader has taken every released report and waits for more (Idle),
    // or its reads fail or were cancelled (Ended).
    Settled WaitUntilSettled();

    // Called by the device handle.
    HidReadResult Read(std::uint8_t* report);
    void CancelRead();
    bool Write(const std::uint8_t* report);

private:
    void RequestComplete();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<Report>> batches_;
    std::deque<Report> released_;
    bool readerWaiting_ = false;
    bool failed_ = false;
    bool cancelled_ = false;
    // Request assembly from the output reports.
    std::size_t requestRemaining_ = 0;
};

}  // namespace corvale::fuzz
