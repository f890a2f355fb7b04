#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "base/clock.h"

// The clock of the fault matrix and the soak. The program's own sleeps (the update's waits
// and waiting progress) pass `sleepMicrosPerMs` real microseconds per virtual millisecond;
// protocol time-outs and the device's delays pass the gentler `waitMicrosPerMs`, so that a
// loaded machine never lets a time-out fire that should not. Time-outs beyond 5 s (the end
// phase of an image allows up to 391 s) pass at a twentieth of that rate beyond their
// first 5 s: still the longest waits, but a cell that lets one expire stays short.
// A hook may act on each sleep of the program (for faults at a chosen moment of a wait).
namespace corvale::reliability {

class ReliabilityClock final : public Clock {
public:
    using SleepHook = std::function<void(std::uint32_t ms, std::uint64_t countOfThisDuration)>;

    ReliabilityClock(std::uint32_t sleepMicrosPerMs, std::uint32_t waitMicrosPerMs)
        : sleepMicros_(sleepMicrosPerMs), waitMicros_(waitMicrosPerMs), origin_(std::chrono::steady_clock::now()) {}

    std::uint32_t TickCount() override {
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin_).count();
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(micros) / sleepMicros_);
    }

    void Sleep(std::uint32_t ms) override {
        SleepHook hook;
        std::uint64_t count = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hook = hook_;
            count = ++sleeps_[ms];
        }
        if (hook) hook(ms, count);
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(ms) * sleepMicros_));
    }

    std::chrono::nanoseconds WaitDuration(std::uint32_t ms) override { return DelayTime(ms); }

    // Real time of a program sleep of `ms`, and of a time-out or device delay of `ms`.
    std::chrono::microseconds SleepTime(std::uint32_t ms) const {
        return std::chrono::microseconds(static_cast<std::int64_t>(ms) * sleepMicros_);
    }
    std::chrono::microseconds DelayTime(std::uint32_t ms) const {
        constexpr std::uint32_t kFullRate = 5000;
        const std::int64_t full = ms < kFullRate ? ms : kFullRate;
        const std::int64_t beyond = ms - full;
        return std::chrono::microseconds(full * waitMicros_ + beyond * waitMicros_ / 20);
    }

    // The device delay whose real time is `real`: the inverse of DelayTime.
    std::uint32_t DelayMsFor(std::chrono::microseconds real) const {
        const std::int64_t micros = real.count();
        const std::int64_t fullRate = 5000 * static_cast<std::int64_t>(waitMicros_);
        if (micros <= fullRate) return static_cast<std::uint32_t>(micros / waitMicros_);
        return static_cast<std::uint32_t>(5000 + (micros - fullRate) * 20 / waitMicros_);
    }

    void SetSleepHook(SleepHook hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        hook_ = std::move(hook);
        sleeps_.clear();
    }

private:
    const std::uint32_t sleepMicros_;
    const std::uint32_t waitMicros_;
    const std::chrono::steady_clock::time_point origin_;
    std::mutex mutex_;
    SleepHook hook_;
    std::map<std::uint32_t, std::uint64_t> sleeps_;  // per duration, since the hook was set
};

}  // namespace corvale::reliability
