#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A manual-reset event: stays signalled until reset, wakes every waiter. Built on the
// standard library so the link behaves the same on every platform and under the sanitizers.
namespace corvale {

class ManualResetEvent {
public:
    void Set();
    void Reset();
    // True when the event was signalled within `duration` (at once if it already is).
    bool WaitFor(std::chrono::nanoseconds duration);
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex mutex_;
    std::condition_variable signalledChanged_;
    bool signalled_ = false;
};

// Deadline `duration` from now, held below the clock's limit for very long waits.
std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::nanoseconds duration);

}  // namespace corvale
