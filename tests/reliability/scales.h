#pragma once

#include <chrono>
#include <cstdint>

#include "tests/support/sanitizer_slowdown.h"

// Time scales and deadlines of the fault matrix and the soak. Sanitizer and Wine builds run
// several times slower, so there the program's sleeps pass more slowly too: the device must
// still come back well within the update's first wait. The clock slows its waits down by
// kSanitizerSlowdown on its own.
namespace corvale::reliability {

#if defined(CORVALE_RELIABILITY_SLOW)
inline constexpr std::uint32_t kSleepMicrosPerMs = 60;
inline constexpr std::uint32_t kWaitMicrosPerMs = 300 / test_support::kSanitizerSlowdown;
#else
inline constexpr std::uint32_t kSleepMicrosPerMs = 25;
inline constexpr std::uint32_t kWaitMicrosPerMs = 400;
#endif

// Far beyond any cell's own time-outs: reaching one means the program hangs.
inline constexpr std::chrono::seconds kStartUpDeadline{120};
inline constexpr std::chrono::seconds kCellDeadline{240};

}  // namespace corvale::reliability
