#include "link/hid/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// An flock on /run/lock/corvale-device-<identity>.lock. /run/lock is writable by every user
// and sticky; where the kernel protects files in such folders (fs.protected_regular), a file
// that another user made cannot be opened with O_CREAT, so it is opened plainly first and made
// only when missing. flock needs no write access, so the file is made readable by all.
namespace corvale {
namespace {

constexpr const char* kLockFolder = "/run/lock/";

class FileLock final : public DeviceLock {
public:
    explicit FileLock(int fd) : fd_(fd) {}
    ~FileLock() override { ::close(fd_); }  // closing the last descriptor releases the flock

private:
    int fd_;
};

int OpenLockFile(const std::string& identity) {
    const std::string path = kLockFolder + DeviceLockName(identity) + ".lock";
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0 || errno != ENOENT) return fd;
        const int made = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0444);
        if (made >= 0) {
            ::fchmod(made, 0444);  // whatever the umask
            return made;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

std::unique_ptr<DeviceLock> TakeMachineDeviceLock(const std::string& identity, DeviceLockOutcome& outcome) {
    outcome = DeviceLockOutcome::Unavailable;
    const int fd = OpenLockFile(identity);
    if (fd < 0) return nullptr;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            outcome = DeviceLockOutcome::Taken;
            return std::unique_ptr<DeviceLock>(new FileLock(fd));
        }
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) outcome = DeviceLockOutcome::Busy;
        ::close(fd);
        return nullptr;
    }
}

}  // namespace corvale
