#include "link/hid/hid_port_linux.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "link/hid/corvale_identity.h"
#include "link/hid/hid_backend.h"
#include "link/hid/hid_report_descriptor.h"
#include "link/hid/hid_system_error.h"

// The kernel's raw HID interface (hidraw) behind the HidBackend seam: libudev lists the
// nodes and names their USB IDs, the report descriptor's vendor collection gives the report
// lengths and IDs (sysfs's copy for identifying, the node's once open), and an
// eventfd beside the node in poll() releases a blocked read.
namespace corvale {
namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
    void operator()(udev_queue* q) const { udev_queue_unref(q); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// libudev keeps process-wide state behind its contexts (the random seed of its hash tables,
// filled on first use) that it does not guard for concurrent first users; the watcher and
// the connection open ports on two threads, so every libudev session runs under this lock.
std::mutex& UdevLock() {
    static std::mutex lock;
    return lock;
}

// The HID device's report descriptor as sysfs shows it (a binary attribute), read without
// opening the node: an open of a hidraw node waits behind any write the driver holds.
bool ReadSysfsLayout(udev_device* hid, HidReportLayout& layout) {
    const char* syspath = udev_device_get_syspath(hid);
    if (syspath == nullptr) return false;
    Fd fd(::open((std::string(syspath) + "/report_descriptor").c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    std::vector<std::uint8_t> descriptor(HID_MAX_DESCRIPTOR_SIZE);
    std::size_t size = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), descriptor.data() + size, descriptor.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
        // Longer than any descriptor the kernel keeps: not one to trust.
        if (size == descriptor.size()) return false;
    }
    auto parsed = ParseReportDescriptor(descriptor.data(), size);
    if (!parsed) return false;
    layout = *parsed;
    return true;
}

void ApplyLayout(const HidReportLayout& layout, HidInterfaceInfo& info) {
    info.inputReportLength = layout.inputReportLength;
    info.outputReportLength = layout.outputReportLength;
    info.outputReportId = layout.outputReportId;
    info.usagePage = layout.usagePage;
}

// Vendor, product, serial number and (for USB devices) release number and port of the node
// at `path`, taken from the HID parent's HID_ID and HID_UNIQ and the USB parent; with `layout`,
// for a Corvale also the report descriptor from the HID parent's sysfs entry.
bool ReadIds(const std::string& path, HidInterfaceInfo& info, HidReportLayout* layout = nullptr) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    std::lock_guard guard(UdevLock());
    UdevPtr<udev> u(udev_new());
    if (!u) return false;
    UdevPtr<udev_device> dev(udev_device_new_from_subsystem_sysname(u.get(), "hidraw", name.c_str()));
    if (!dev) return false;
    // Parents are owned by their child.
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(dev.get(), "hid", nullptr);
    if (hid == nullptr) return false;
    const char* hidId = udev_device_get_property_value(hid, "HID_ID");
    unsigned bus = 0, vendor = 0, product = 0;
    if (hidId == nullptr || std::sscanf(hidId, "%x:%x:%x", &bus, &vendor, &product) != 3 ||
        vendor > 0xFFFF || product > 0xFFFF) {
        return false;
    }
    info.vendorId = static_cast<std::uint16_t>(vendor);
    info.productId = static_cast<std::uint16_t>(product);
    // A Corvale whose descriptor cannot be read yet stays unidentified until the next search.
    if (layout != nullptr && info.vendorId == kCorvaleVendorId && !ReadSysfsLayout(hid, *layout)) return false;
    if (const char* serial = udev_device_get_property_value(hid, "HID_UNIQ")) info.serialNumber = serial;
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev.get(), "usb", "usb_device");
    // The USB device's name is its bus and port chain ("3-1.4"): it stays when the device
    // re-enumerates on the same port.
    if (const char* port = usb ? udev_device_get_sysname(usb) : nullptr) info.location = port;
    const char* release = usb ? udev_device_get_sysattr_value(usb, "bcdDevice") : nullptr;
    unsigned version = 0;
    if (release != nullptr && std::sscanf(release, "%x", &version) == 1 && version <= 0xFFFF) {
        info.versionNumber = static_cast<std::uint16_t>(version);
    }
    return true;
}

// The node's vendor collection as its descriptor gives it. `ioctlError` is the errno of a
// refused request, and stays 0 when the descriptor itself is the fault.
bool ReadLayout(int fd, HidReportLayout& layout, int& ioctlError) {
    ioctlError = 0;
    int size = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0) {
        ioctlError = errno;
        return false;
    }
    if (size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE) return false;
    hidraw_report_descriptor descriptor{};
    // hidraw refuses to fill in more than HID_MAX_DESCRIPTOR_SIZE - 1 bytes.
    descriptor.size = static_cast<__u32>(std::min(size, HID_MAX_DESCRIPTOR_SIZE - 1));
    if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) {
        ioctlError = errno;
        return false;
    }
    auto parsed = ParseReportDescriptor(descriptor.value, descriptor.size);
    if (!parsed) return false;
    layout = *parsed;
    return true;
}

// The kind of a failed open(2) by its errno, with the system's text.
HidOpenError OpenErrorFor(int errorNumber) {
    HidSystemError system = DescribeSystemError(errorNumber);
    switch (errorNumber) {
        case EACCES: case EPERM: return {HidOpenError::AccessDenied, std::move(system)};
        case EBUSY: return {HidOpenError::InUse, std::move(system)};
        case ENOENT: case ENODEV: case ENXIO: return {HidOpenError::NotFound, std::move(system)};
        default: return {HidOpenError::Other, std::move(system)};
    }
}

class HidrawDevice final : public HidDevice {
public:
    HidrawDevice(int fd, int cancelFd, const HidInterfaceInfo& info, const HidReportLayout& layout)
        : fd_(fd), cancelFd_(cancelFd), info_(info), numbered_(layout.numbered), inputIds_(layout.inputReportIds) {}

    const HidInterfaceInfo& Info() const override { return info_; }

    HidReadResult Read(std::uint8_t* report) override {
        const int length = info_.inputReportLength;
        if (length <= 0) return HidReadResult::Failed;
        // Without numbered reports the kernel hands over the data alone: it goes behind a
        // leading 0 so that the caller always sees the report-ID byte first.
        std::uint8_t* target = numbered_ ? report : report + 1;
        const std::size_t capacity = static_cast<std::size_t>(numbered_ ? length : length - 1);
        // Every pass tries one read, event or not: a node that has gone away answers with an
        // error at once, even if it reported its hang-up to an earlier poll only.
        int waitMs = 0;
        for (;;) {
            pollfd fds[2] = {{cancelFd_.get(), POLLIN, 0}, {fd_.get(), POLLIN, 0}};
            if (::poll(fds, 2, waitMs) < 0) {
                if (errno == EINTR) continue;
                return Failed(errno);
            }
            if (fds[0].revents != 0) return HidReadResult::Cancelled;
            const ssize_t n = ::read(fd_.get(), target, capacity);
            // The node carries the whole interface: reports of its other collections (a
            // telephony button pressed meanwhile) are none of the link's business.
            if (n > 0 && numbered_ && !inputIds_.test(target[0])) {
                waitMs = 0;
                continue;
            }
            if (n > 0) {
                std::fill(target + n, target + capacity, std::uint8_t{0});
                if (!numbered_) report[0] = 0;
                return HidReadResult::Report;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                waitMs = -1;
                continue;
            }
            return n < 0 ? Failed(errno) : HidReadResult::Failed;
        }
    }

    void CancelRead() override {
        // Never read back: the eventfd stays readable, so every later Read is cancelled too.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(cancelFd_.get(), &one, sizeof one);
    }

    // hidraw takes the report-ID byte in front of every written report, a 0 included. The
    // kernel's write returns only once the device has taken the report or the transport gave
    // up, whatever O_NONBLOCK says, and poll() calls the node writable all the while: there is
    // no earlier moment to give up at, so the time-out cannot apply (hid_port_linux.h).
    bool Write(const std::uint8_t* report, int /*timeoutMs*/) override {
        const auto length = static_cast<std::size_t>(info_.outputReportLength);
        if (length == 0) return false;
        for (;;) {
            const ssize_t n = ::write(fd_.get(), report, length);
            if (n == static_cast<ssize_t>(length)) return true;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) Remember(errno);
            return false;
        }
    }

    HidSystemError LastFailure() const override {
        std::lock_guard guard(failureLock_);
        return failure_;
    }

private:
    void Remember(int code) {
        HidSystemError failure = DescribeSystemError(code);
        std::lock_guard guard(failureLock_);
        failure_ = std::move(failure);
    }
    HidReadResult Failed(int code) {
        Remember(code);
        return HidReadResult::Failed;
    }

    Fd fd_;
    Fd cancelFd_;
    HidInterfaceInfo info_;
    bool numbered_;
    std::bitset<256> inputIds_;  // the input reports of the collection this device speaks through
    mutable std::mutex failureLock_;
    HidSystemError failure_;
};

// udev's announcements of hidraw nodes that come and go, read on a thread that sleeps in
// poll() beside an eventfd that ends it. None without a running udevd (its control socket in
// /run/udev): nothing would announce a node then, as in a container or the hidraw test bed.
class UdevChangeWatch final : public HidChangeWatch {
public:
    static std::unique_ptr<HidChangeWatch> Start(std::function<void()> changed) {
        std::unique_ptr<UdevChangeWatch> watch(new UdevChangeWatch(std::move(changed)));
        {
            std::lock_guard guard(UdevLock());
            watch->udev_.reset(udev_new());
            if (!watch->udev_) return nullptr;
            UdevPtr<udev_queue> queue(udev_queue_new(watch->udev_.get()));
            if (!queue || udev_queue_get_udev_is_active(queue.get()) <= 0) return nullptr;
            watch->monitor_.reset(udev_monitor_new_from_netlink(watch->udev_.get(), "udev"));
            if (!watch->monitor_ ||
                udev_monitor_filter_add_match_subsystem_devtype(watch->monitor_.get(), "hidraw", nullptr) < 0 ||
                udev_monitor_enable_receiving(watch->monitor_.get()) < 0) {
                return nullptr;
            }
        }
        watch->stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (watch->stop_ < 0) return nullptr;
        try {
            watch->thread_ = std::thread([w = watch.get()] { w->Listen(); });
        } catch (const std::system_error&) {
            return nullptr;
        }
        return watch;
    }

    ~UdevChangeWatch() override {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one);
            thread_.join();
        }
        if (stop_ >= 0) ::close(stop_);
        std::lock_guard guard(UdevLock());
        monitor_.reset();
        udev_.reset();
    }

private:
    explicit UdevChangeWatch(std::function<void()> changed) : changed_(std::move(changed)) {}

    void Listen() {
        const int monitorFd = udev_monitor_get_fd(monitor_.get());
        for (;;) {
            pollfd fds[2] = {{stop_, POLLIN, 0}, {monitorFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents != 0) return;
            if (fds[1].revents == 0) continue;
            bool received = false;
            {
                std::lock_guard guard(UdevLock());
                UdevPtr<udev_device> dev(udev_monitor_receive_device(monitor_.get()));
                received = dev != nullptr;
            }
            if (!received) continue;
            try {
                changed_();
            } catch (...) {
                // The change is found by the next regular poll instead.
            }
        }
    }

    std::function<void()> changed_;
    UdevPtr<udev> udev_;
    UdevPtr<udev_monitor> monitor_;
    int stop_ = -1;
    std::thread thread_;
};

class HidrawBackend final : public HidBackend {
public:
    bool Enumerate(std::vector<std::string>& paths) override {
        paths.clear();
        std::lock_guard guard(UdevLock());
        UdevPtr<udev> u(udev_new());
        if (!u) return false;
        UdevPtr<udev_enumerate> scan(udev_enumerate_new(u.get()));
        if (!scan || udev_enumerate_add_match_subsystem(scan.get(), "hidraw") < 0 ||
            udev_enumerate_scan_devices(scan.get()) < 0) {
            return false;
        }
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(scan.get())) {
            UdevPtr<udev_device> dev(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
            // Until udev has applied its rules the node may still lack its access rights; the
            // next enumeration finds it once udev is done.
            if (!dev || udev_device_get_is_initialized(dev.get()) <= 0) continue;
            const char* node = udev_device_get_devnode(dev.get());
            if (node != nullptr) paths.emplace_back(node);
        }
        return true;
    }

    // Only sysfs is read: the node is never opened (an open waits behind a write the driver holds).
    bool Identify(const std::string& path, HidInterfaceInfo& ids) override {
        HidReportLayout layout;
        if (!ReadIds(path, ids, &layout)) return false;
        ApplyLayout(layout, ids);
        return true;
    }

    std::unique_ptr<HidDevice> Open(const std::string& path, HidOpenError* error = nullptr) override {
        HidOpenError ignored;
        HidOpenError& why = error ? *error : ignored;
        why = HidOpenError::NotFound;
        HidInterfaceInfo info;
        if (!ReadIds(path, info)) return nullptr;
        Fd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() < 0) {
            why = OpenErrorFor(errno);
            return nullptr;
        }
        why = HidOpenError::Other;
        HidReportLayout layout;
        int ioctlError = 0;
        if (!ReadLayout(fd.get(), layout, ioctlError)) {
            if (ioctlError != 0) why.system = DescribeSystemError(ioctlError);
            return nullptr;
        }
        ApplyLayout(layout, info);
        Fd cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (cancel.get() < 0) {
            why.system = DescribeSystemError(errno);
            return nullptr;
        }
        why = HidOpenError::None;
        return std::make_unique<HidrawDevice>(fd.Release(), cancel.Release(), info, layout);
    }

    std::unique_ptr<HidChangeWatch> WatchChanges(std::function<void()> changed) override {
        return UdevChangeWatch::Start(std::move(changed));
    }
};

}  // namespace

HidBackend& PlatformHidBackend() {
    static HidrawBackend backend;
    return backend;
}

}  // namespace corvale
