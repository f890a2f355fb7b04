#include "virtual/hidraw/test_bed.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvale::virt {
namespace {

struct DeviceNode {
    const char* path;
    unsigned major;
    unsigned minor;
};

// What programs run inside the test bed (Wine among them) expect to find in /dev.
constexpr DeviceNode kDeviceNodes[] = {
    {"/dev/null", 1, 3},    {"/dev/zero", 1, 5}, {"/dev/full", 1, 7}, {"/dev/random", 1, 8},
    {"/dev/urandom", 1, 9}, {"/dev/tty", 5, 0},  {"/dev/fuse", 10, 229},
};

struct DeviceLink {
    const char* path;
    const char* target;
};

constexpr DeviceLink kDeviceLinks[] = {
    {"/dev/fd", "/proc/self/fd"},
    {"/dev/stdin", "/proc/self/fd/0"},
    {"/dev/stdout", "/proc/self/fd/1"},
    {"/dev/stderr", "/proc/self/fd/2"},
};

// Directories the served devices hang their entries in.
constexpr const char* kSysDirs[] = {
    "/sys/class", "/sys/class/hidraw", "/sys/bus", "/sys/bus/hid", "/sys/bus/usb",
    "/sys/devices", "/sys/devices/virtual",
};

bool Fail(const char* what) {
    std::perror(what);
    return false;
}

bool BuildDev() {
    if (::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=755") != 0) return Fail("mount /dev");
    for (const DeviceNode& node : kDeviceNodes) {
        if (::mknod(node.path, S_IFCHR | 0666, makedev(node.major, node.minor)) != 0) return Fail(node.path);
    }
    for (const DeviceLink& link : kDeviceLinks) {
        if (::symlink(link.target, link.path) != 0) return Fail(link.path);
    }
    if (::mkdir("/dev/shm", 01777) != 0 ||
        ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        return Fail("/dev/shm");
    }
    return true;
}

bool BuildSys() {
    if (::mount("tmpfs", "/sys", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=755") != 0) {
        return Fail("mount /sys");
    }
    for (const char* dir : kSysDirs) {
        if (::mkdir(dir, 0755) != 0) return Fail(dir);
    }
    return true;
}

}  // namespace

int TestBedMissing(const char* reason) {
    const char* required = std::getenv(kRequireTestBedsVariable);
    if (required != nullptr && std::string(required) == "1") {
        std::printf("FAILED: %s (%s=1: every test bed must run here)\n", reason, kRequireTestBedsVariable);
        std::fflush(stdout);
        return 1;
    }
    std::printf("skipped: %s\n", reason);
    std::fflush(stdout);
    return kSkipExitCode;
}

TestBedStatus EnterHidrawTestBed() {
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) return TestBedStatus::Unavailable;
    if (::unshare(CLONE_NEWNS) != 0) return TestBedStatus::Unavailable;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return TestBedStatus::Unavailable;
    // The wine servers' sockets and the harness's prefixes live under /tmp: private mounts
    // there keep each test bed's wine apart from every other one on the machine, while the
    // rest of /tmp (where a build tree may well be) stays visible.
    const std::string wineSockets = "/tmp/.wine-" + std::to_string(::getuid());
    for (const std::string& dir : {wineSockets, std::string("/tmp/corvale-wine")}) {
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return TestBedStatus::Unavailable;
        if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=700") != 0) {
            return TestBedStatus::Unavailable;
        }
    }
    // The programs' device locks live in /run/lock: a private one keeps each test bed's locks
    // apart, since served devices of two test beds may share their identity.
    if (::mkdir("/run/lock", 01777) != 0 && errno != EEXIST) return TestBedStatus::Unavailable;
    if (::mount("tmpfs", "/run/lock", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        return TestBedStatus::Unavailable;
    }
    // A private udev database: libudev calls a node initialised only when it has an entry
    // there, which the served devices write (virtual/hidraw/fake_sysfs.h).
    if (::mkdir("/run/udev", 0755) != 0 && errno != EEXIST) return TestBedStatus::Unavailable;
    if (::mount("tmpfs", "/run/udev", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0 ||
        ::mkdir("/run/udev/data", 0755) != 0) {
        return TestBedStatus::Unavailable;
    }
    if (!BuildSys() || !BuildDev()) return TestBedStatus::Unavailable;
    // libudev accepts a tmpfs tree as sysfs only with this.
    ::setenv("SYSTEMD_DEVICE_VERIFY_SYSFS", "0", 1);
    return TestBedStatus::Ready;
}

}  // namespace corvale::virt
