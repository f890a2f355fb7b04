#pragma once

#include <cstdint>

// How many times longer the tests' real-time allowances are in this build: code under a
// sanitizer runs several times slower, and a time-out that a loaded machine just meets in a
// plain build would fire there.
namespace corvale::test_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::uint32_t kSanitizerSlowdown = 5;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr std::uint32_t kSanitizerSlowdown = 5;
#else
inline constexpr std::uint32_t kSanitizerSlowdown = 1;
#endif
#else
inline constexpr std::uint32_t kSanitizerSlowdown = 1;
#endif

}  // namespace corvale::test_support
