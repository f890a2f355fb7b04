/*
 * Keeps a flag under a mutex, so a Set that comes before the wait is still seen; both waits end in
 * WaitUntil.
 */
#include "link/framing/event.h"

namespace corvale {

void ManualResetEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
    }
    signalledChanged_.notify_all();
}

void ManualResetEvent::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
}

bool ManualResetEvent::WaitFor(std::chrono::nanoseconds duration) { return WaitUntil(DeadlineAfter(duration)); }

bool ManualResetEvent::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate absorbs spurious wakeups and is checked again at the deadline; the flag stays
    // set for other waiters.
    return signalledChanged_.wait_until(lock, deadline, [this] { return signalled_; });
}

std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::nanoseconds duration) {
    // A year is far beyond any protocol wait and keeps the sum clear of overflow.
    constexpr std::chrono::nanoseconds kLongest = std::chrono::hours(24 * 365);
    if (duration > kLongest) duration = kLongest;
    // A negative duration, say -5 ms, becomes zero: the deadline is now, and a wait merely looks
    // at the flag.
    if (duration < std::chrono::nanoseconds::zero()) duration = std::chrono::nanoseconds::zero();
    return std::chrono::steady_clock::now() + duration;
}

}  // namespace corvale
