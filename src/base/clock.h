#pragma once

#include <chrono>
#include <cstdint>

// Time as the updater sees it. Production uses the steady clock; tests install a scaled
// clock so that waits of minutes (the update sequence, the watcher, Stop's time-out) run in
// milliseconds while their counts and order stay those of the real program.
namespace corvale {

class Clock {
public:
    virtual ~Clock() = default;
    // Millisecond tick counter; wraps at 2^32 like the platform's.
    virtual std::uint32_t TickCount() = 0;
    virtual void Sleep(std::uint32_t ms) = 0;
    // Real duration to block for a protocol time-out of `ms` milliseconds.
    virtual std::chrono::nanoseconds WaitDuration(std::uint32_t ms) = 0;
};

class SteadyClock final : public Clock {
public:
    std::uint32_t TickCount() override;
    void Sleep(std::uint32_t ms) override;
    std::chrono::nanoseconds WaitDuration(std::uint32_t ms) override;
};

}  // namespace corvale
