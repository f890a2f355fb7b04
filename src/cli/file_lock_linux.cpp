#include "cli/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvale::cli {

bool FileLock::Open(const std::filesystem::path& path) {
    // Reading is all a lock needs, also of a file another account made.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    handle_ = fd;
    return true;
}

bool FileLock::TryLock() {
    if (::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) error_ = std::strerror(errno);
    return false;
}

// Closing the file lets the lock go.
void FileLock::Close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace corvale::cli
