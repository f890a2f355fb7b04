/*
 * Supplies real time from the standard steady clock, which changes to the system time do not
 * affect.
 */
#include "base/clock.h"

#include <thread>

namespace corvale {

std::uint32_t SteadyClock::TickCount() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits, so the count wraps after about 49.7 days.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SteadyClock::Sleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::chrono::nanoseconds SteadyClock::WaitDuration(std::uint32_t ms) { return std::chrono::milliseconds(ms); }

}  // namespace corvale
