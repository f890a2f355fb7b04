#pragma once

#include <atomic>

#include "base/clock.h"

// The clock of whatever is built without one handed to it: the steady clock, or the scaled
// clock a test installs for the whole process. The programs hand their clock down instead.
namespace corvale {

namespace detail {
inline SteadyClock steadyClock;
inline std::atomic<Clock*> installedClock{nullptr};
}  // namespace detail

inline Clock& CurrentClock() {
    Clock* clock = detail::installedClock.load();
    return clock ? *clock : detail::steadyClock;
}

// Installs a clock for the whole process; null restores the steady clock.
inline void InstallClock(Clock* clock) { detail::installedClock.store(clock); }

// The clock an object was given, or else the process-wide one as it is at the time of the call.
inline Clock& GivenOrCurrentClock(Clock* given) { return given ? *given : CurrentClock(); }

}  // namespace corvale
