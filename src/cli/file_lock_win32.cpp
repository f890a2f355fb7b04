#include "cli/file_lock.h"

#include <windows.h>

#include "link/hid/hid_system_error.h"

namespace corvale::cli {

namespace {

std::string LastErrorText() {
    const HidSystemError error = DescribeSystemError(static_cast<int>(GetLastError()));
    return error.text.empty() ? "error " + std::to_string(error.code) : error.text;
}

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

bool FileLock::Open(const std::filesystem::path& path) {
    // Shared, so that each run can open it while another holds the lock; reading is all a lock
    // needs, also of a file another account made.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error_ = LastErrorText();
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

bool FileLock::TryLock() {
    OVERLAPPED whole{};
    if (LockFileEx(Handle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        return true;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION) error_ = LastErrorText();
    return false;
}

// Closing the file lets the lock go.
void FileLock::Close() {
    if (handle_ != -1) CloseHandle(Handle(handle_));
}

}  // namespace corvale::cli
