/*
 * Polls with tries that do not block, so the clock can bound the wait; a waitMs of 0 still gives
 * one try, and an error ends the wait at once.
 */
#include "cli/file_lock.h"

namespace corvale::cli {

namespace {

constexpr std::uint32_t kTryEveryMs = 20;

}  // namespace

FileLock::FileLock(const std::filesystem::path& path, Clock& clock, std::uint32_t waitMs) {
    if (!Open(path)) return;
    const std::uint32_t start = clock.TickCount();
    while (!(held_ = TryLock())) {
        if (!error_.empty() || clock.TickCount() - start >= waitMs) return;
        clock.Sleep(kTryEveryMs);
    }
}

FileLock::~FileLock() { Close(); }

}  // namespace corvale::cli
