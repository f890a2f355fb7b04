#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "tests/support/sanitizer_slowdown.h"
#include "base/default_clock.h"

// A clock for tests: virtual milliseconds pass `realMicrosPerMs` real microseconds each
// (10 by default), so a wait of 601 x 200 ms takes about 1.2 s while the program still makes
// every one of its sleeps in the same order. The tick counter starts at a chosen value
// (for the 32-bit wrap) and advances with real time. Every Sleep and every WaitDuration
// request is counted per duration; hooks may react to each sleep and each wait request as it
// happens, on the requesting thread, before it waits.
namespace corvale::test_support {

class ScaledClock final : public Clock {
public:
    // Called on the sleeping thread before it sleeps: the duration and how many sleeps of
    // that duration, this one included, have been made since the hook was set.
    using SleepHook = std::function<void(std::uint32_t ms, std::uint64_t countOfThisDuration)>;
    using WaitHook = SleepHook;

    // How WaitDuration (protocol time-outs, polls, the virtual device's delays) passes.
    struct WaitScale {
        std::uint32_t microsPerMs = 0;  // 0: as the clock's sleeps
        // Beyond `kneeMs`, at `beyondMicrosPerMs`: long time-outs stay the longest waits
        // while a run that lets one expire stays short.
        std::uint32_t kneeMs = UINT32_MAX;
        std::uint32_t beyondMicrosPerMs = 0;
    };

    // A slower wait scale keeps time-outs generous while the program's own sleeps stay
    // short. Under a sanitizer waits pass kSanitizerSlowdown times more slowly still.
    explicit ScaledClock(std::uint32_t startTick = 0, std::uint32_t realMicrosPerMs = 10, std::uint32_t waitMicrosPerMs = 0)
        : ScaledClock(startTick, realMicrosPerMs, WaitScale{waitMicrosPerMs}) {}
    ScaledClock(std::uint32_t startTick, std::uint32_t realMicrosPerMs, WaitScale wait)
        : startTick_(startTick),
          microsPerMs_(realMicrosPerMs),
          waitMicrosPerMs_((wait.microsPerMs ? wait.microsPerMs : realMicrosPerMs) * kSanitizerSlowdown),
          kneeMs_(wait.kneeMs),
          beyondMicrosPerMs_(wait.beyondMicrosPerMs * kSanitizerSlowdown),
          origin_(std::chrono::steady_clock::now()) {}

    std::uint32_t TickCount() override {
        auto elapsed = std::chrono::steady_clock::now() - origin_;
        auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
        // Unsigned addition wraps at 2^32 like the platform's counter.
        return startTick_ + static_cast<std::uint32_t>(static_cast<std::uint64_t>(micros) / microsPerMs_);
    }

    void Sleep(std::uint32_t ms) override {
        SleepHook hook;
        std::uint64_t count = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++sleeps_[ms];
            count = ++hookSleeps_[ms];
            hook = hook_;
        }
        sleepCalls_.fetch_add(1);
        if (hook) hook(ms, count);
        std::this_thread::sleep_for(Scaled(ms));
    }

    std::chrono::nanoseconds WaitDuration(std::uint32_t ms) override {
        WaitHook hook;
        std::uint64_t count = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waits_.push_back(ms);
            count = ++waitCounts_[ms];
            hook = waitHook_;
        }
        waited_.notify_all();
        if (hook) hook(ms, count);
        return WaitTime(ms);
    }

    // Real time of a WaitDuration of `ms`, and the wait whose real time is `real`.
    std::chrono::microseconds WaitTime(std::uint32_t ms) const {
        const std::int64_t full = std::min(ms, kneeMs_);
        return std::chrono::microseconds(full * waitMicrosPerMs_ + (ms - full) * beyondMicrosPerMs_);
    }
    std::uint32_t WaitMsFor(std::chrono::microseconds real) const {
        const std::int64_t fullRate = static_cast<std::int64_t>(kneeMs_) * waitMicrosPerMs_;
        if (real.count() <= fullRate || beyondMicrosPerMs_ == 0) {
            return static_cast<std::uint32_t>(real.count() / waitMicrosPerMs_);
        }
        return static_cast<std::uint32_t>(kneeMs_ + (real.count() - fullRate) / beyondMicrosPerMs_);
    }

    // Blocks until at least `count` WaitDuration requests were made in all; false at the
    // (real-time) deadline. Lets a test let a polling loop run a known number of rounds.
    bool WaitForWaitRequests(std::size_t count, std::chrono::milliseconds deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        return waited_.wait_for(lock, deadline, [&] { return waits_.size() >= count; });
    }
    std::size_t WaitRequestCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return waits_.size();
    }

    // Virtual milliseconds of Sleep and TickCount as real time.
    std::chrono::nanoseconds Scaled(std::uint32_t ms) const {
        return std::chrono::microseconds(static_cast<std::int64_t>(ms) * microsPerMs_);
    }

    std::uint64_t SleepCalls() const { return sleepCalls_.load(); }
    std::uint64_t SleepCount(std::uint32_t ms) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = sleeps_.find(ms);
        return it == sleeps_.end() ? 0 : it->second;
    }
    std::vector<std::uint32_t> WaitRequests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return waits_;
    }
    void SetSleepHook(SleepHook hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        hook_ = std::move(hook);
        hookSleeps_.clear();
    }
    void SetWaitHook(WaitHook hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        waitHook_ = std::move(hook);
    }
    void ResetCounts() {
        std::lock_guard<std::mutex> lock(mutex_);
        sleeps_.clear();
        waits_.clear();
        waitCounts_.clear();
        sleepCalls_.store(0);
    }

private:
    const std::uint32_t startTick_;
    const std::uint32_t microsPerMs_;
    const std::uint32_t waitMicrosPerMs_;
    const std::uint32_t kneeMs_;
    const std::uint32_t beyondMicrosPerMs_;
    const std::chrono::steady_clock::time_point origin_;
    mutable std::mutex mutex_;
    std::condition_variable waited_;
    std::map<std::uint32_t, std::uint64_t> sleeps_;
    std::map<std::uint32_t, std::uint64_t> hookSleeps_;
    std::vector<std::uint32_t> waits_;
    std::map<std::uint32_t, std::uint64_t> waitCounts_;
    std::atomic<std::uint64_t> sleepCalls_{0};
    SleepHook hook_;
    WaitHook waitHook_;
};

// Installs a clock for one scope and restores the one it replaced after it.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) : previous_(&CurrentClock()) { InstallClock(&clock); }
    ~ScopedClock() { InstallClock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

}  // namespace corvale::test_support
