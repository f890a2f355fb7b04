#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/clock.h"

// An advisory lock on a file of its own beside the files it guards (created as needed), held
// while the object lives: runs of this program that take it on the same path take turns. It
// is the system's (flock, LockFileEx), so it also ends with a process that stops holding it.
namespace corvale::cli {

class FileLock {
public:
    // Waits for the lock, trying again every few milliseconds of `clock` up to `waitMs`.
    FileLock(const std::filesystem::path& path, Clock& clock, std::uint32_t waitMs);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool Held() const { return held_; }
    // Why it is not held: the system's words, or empty when another held it all the while.
    const std::string& Error() const { return error_; }

private:
    // Per platform (file_lock_linux.cpp, file_lock_win32.cpp); both set error_ on failure.
    bool Open(const std::filesystem::path& path);
    // False, without an error, while another holds the lock.
    bool TryLock();
    void Close();

    std::intptr_t handle_ = -1;
    bool held_ = false;
    std::string error_;
};

}  // namespace corvale::cli
