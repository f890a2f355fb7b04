#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "fuzz/scripted_hid.h"
#include "base/clock.h"

// The clock of the fuzz targets: a protocol wait lasts exactly until the scripted device has
// nothing more to say. Once the host has taken every released report, whatever response was
// coming has come, so the wait may end at once; that keeps the fuzz inputs fast and their
// paths repeatable. When the device has failed, the wait is long enough in real time for the
// receive thread to stop and wake the waiter.
namespace corvale::fuzz {

class SettlingClock final : public Clock {
public:
    explicit SettlingClock(ScriptedHid& hid) : hid_(hid) {}

    std::uint32_t TickCount() override { return ticks_.fetch_add(1) + 1; }
    void Sleep(std::uint32_t) override {}
    std::chrono::nanoseconds WaitDuration(std::uint32_t ms) override {
        if (hid_.WaitUntilSettled() == ScriptedHid::Settled::Idle) return std::chrono::nanoseconds(0);
        return std::chrono::milliseconds(ms < 1000 ? ms : 1000);
    }

private:
    ScriptedHid& hid_;
    std::atomic<std::uint32_t> ticks_{0};
};

}  // namespace corvale::fuzz
