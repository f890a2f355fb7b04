#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/hid/corvale_identity.h"
#include "link/hid/hid_interface_search.h"
#include "link/hid/hid_port.h"
#include "link/hid/hid_port_linux.h"
#include "tests/link/hid/hid_port_scenarios.h"
#include "tests/support/composite_devices.h"
#include "tests/support/echo_model.h"
#include "virtual/hidraw/served_hid_device.h"

// The hidraw backend (through HidPort) against a device served as a real /dev/hidrawN node.
namespace corvale {
namespace {

using namespace std::chrono_literals;
using namespace test_support;
using virt::ServedDeviceConfig;
using virt::ServedHidDevice;
using virt::ServedWait;

std::unique_ptr<ServedHidDevice> ServeEcho(ServedDeviceConfig config = {}) {
    return ServedHidDevice::Start(config, [](virt::DeviceHost& host) {
        virt::ServedModel served;
        served.model = std::make_unique<test_support::EchoModel>(&host);
        return served;
    });
}

std::vector<std::uint8_t> Pattern(std::uint8_t seed) {
    std::vector<std::uint8_t> data(kReportDataLength);
    for (int i = 0; i < kReportDataLength; ++i) data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seed + i);
    return data;
}

HidDeviceInfo* OpenCorvale(HidPort& port, std::uint16_t productId = kProductIdNormal, int index = 0) {
    return port.Open(kCorvaleVendorId, productId, kReportDataLength, kReportDataLength, index);
}

// The shared port scenarios against echo devices served as hidraw nodes.
class HidrawBed {
public:
    static constexpr bool kCountsPortHandles = true;
    // hidraw cannot cut a write short: the USB core ends it after its own 5 s, not after the
    // 500 ms asked for.
    static constexpr int kUntakenWriteTimeoutMs = 500;
    static constexpr std::chrono::milliseconds kUntakenWriteEndsAfter{4500};
    static constexpr std::chrono::milliseconds kUntakenWriteEndsBefore = 5s + kPortEventDeadline;
    // The node queues as the kernel's hidraw does.
    static constexpr int kInputReportsKept = 63;
    static constexpr bool kFullQueueDropsNewest = true;

    HidrawBed() { devices_.push_back(ServeEcho()); }

    HidBackend& Backend() { return PlatformHidBackend(); }
    bool Ready() const { return devices_.front() != nullptr; }
    int Serve(std::uint16_t productId, int inputLength, int outputLength) {
        ServedDeviceConfig config;
        config.productId = productId;
        config.inputReportLength = inputLength;
        config.outputReportLength = outputLength;
        auto device = ServeEcho(config);
        if (!device) return 0;
        devices_.push_back(std::move(device));
        return static_cast<int>(devices_.size()) - 1;
    }
    HidDeviceInfo* Open(HidPort& port, std::uint16_t productId, int inputLength, int outputLength, int index) {
        return port.Open(kCorvaleVendorId, productId, inputLength, outputLength, index);
    }
    bool Gone(std::uint16_t productId) {
        HidPort probe(Backend());
        const bool found = Open(probe, productId, kReportDataLength, kReportDataLength, 0) != nullptr;
        probe.Close();
        return !found;
    }
    bool WaitUntilBlocked(PendingRead&) { return Main().WaitFor(ServedWait::ReadWaiters, 1, kPortEventDeadline); }
    bool WaitForHeldWrites(int count) { return Main().WaitFor(ServedWait::WriteWaiters, count, kPortEventDeadline); }
    bool Inject(const std::vector<std::uint8_t>& report) { return Main().InjectInputReport(report); }
    bool SetWritesTaken(bool taken) { return Main().SetWritesTaken(taken); }
    bool Unplug() { return Main().Unplug(); }
    bool Plug() { return Main().Plug(); }
    bool Reenumerate(std::uint16_t productId) { return Main().Reenumerate(productId); }
    std::uint64_t Outputs(int served = 0) { return devices_.at(static_cast<std::size_t>(served))->Status().outputReports; }
    int OpenHandles() { return Main().Status().openHandles; }
    bool WaitForOpenHandlesAtMost(int count) { return Main().WaitFor(ServedWait::OpenHandlesAtMost, count, kPortEventDeadline); }
    ServedHidDevice& Main() { return *devices_.front(); }

    CompositeDevice ServeComposite(Composite kind) {
        if (kind == Composite::TelephonyBesideVendor) {
            const int served = Add(ServeEcho(TelephonyAndVendorInterface(kProductIdNormalAlt)));
            return {served, served};
        }
        // Interface 0 has no model: it only takes what is written to it.
        const int other = Add(ServedHidDevice::Start(DeviceInterface(kProductIdNormalAlt, "9-4", 0), nullptr));
        const int vendor = Add(ServeEcho(DeviceInterface(kProductIdNormalAlt, "9-4", 1)));
        return {vendor, other};
    }
    bool InjectInto(int served, const std::vector<std::uint8_t>& report) {
        return devices_.at(static_cast<std::size_t>(served))->InjectInputReport(report);
    }

private:
    int Add(std::unique_ptr<ServedHidDevice> device) {
        if (!device) return 0;
        devices_.push_back(std::move(device));
        return static_cast<int>(devices_.size()) - 1;
    }

    std::vector<std::unique_ptr<ServedHidDevice>> devices_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Hidraw, HidPortScenarios, HidrawBed);
INSTANTIATE_TYPED_TEST_SUITE_P(Hidraw, HidPortTelephonyScenarios, HidrawBed);
INSTANTIATE_TYPED_TEST_SUITE_P(Hidraw, HidPortSecondInterfaceScenarios, HidrawBed);

// The hidraw-only cases, on the fixture of the shared scenarios.
using HidrawPort = HidPortScenarios<HidrawBed>;

struct LayoutCase {
    const char* name;
    std::uint8_t reportId;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class HidrawRoundTrip : public testing::TestWithParam<LayoutCase> {};

// Numbered and unnumbered reports reach the caller the same way: report-ID byte first on the
// wire, 64 data bytes out of ReadReport.
TEST_P(HidrawRoundTrip, ReportIdByteLeadsEveryReportOnTheWire) {
    ServedDeviceConfig config;
    config.reportId = GetParam().reportId;
    config.versionNumber = 0x0213;
    auto device = ServeEcho(config);
    ASSERT_NE(device, nullptr);
    HidPort port(PlatformHidBackend());
    HidDeviceInfo* info = OpenCorvale(port);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->attributes.vendorId, kCorvaleVendorId);
    EXPECT_EQ(info->attributes.productId, kProductIdNormal);
    EXPECT_EQ(info->attributes.versionNumber, 0x0213);
    EXPECT_EQ(info->attributes.inputReportLength, 65);
    EXPECT_EQ(info->attributes.outputReportLength, 65);
    EXPECT_EQ(info->outputReportId, config.reportId);

    for (std::uint8_t seed : {1, 200}) {
        const auto sent = Pattern(seed);
        ASSERT_EQ(port.WriteReport(sent.data(), 500), 1);
        std::vector<std::uint8_t> got(kReportDataLength);
        ASSERT_EQ(port.ReadReport(got.data()), 1);
        EXPECT_EQ(got, sent);
    }
    const auto trace = device->Trace();
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_EQ(trace[0].direction, virt::WireDirection::Out);
    EXPECT_EQ(trace[0].report.size(), 65u);
    EXPECT_EQ(trace[0].report[0], config.reportId);
    EXPECT_EQ(std::vector<std::uint8_t>(trace[0].report.begin() + 1, trace[0].report.end()), Pattern(1));
    port.StopReading();
    port.Close();
}

INSTANTIATE_TEST_SUITE_P(Layouts, HidrawRoundTrip, testing::Values(LayoutCase{"Unnumbered", 0}, LayoutCase{"Numbered", 9}),
                         [](const auto& info) { return std::string(info.param.name); });

// As on the kernel's node: the write waits for the device whatever its time-out, and poll()
// calls the node writable meanwhile.
TEST_F(HidrawPort, AHeldWriteWaitsForTheDeviceWhateverItsTimeOut) {
    // Opened before the write is held: an open would wait for it.
    const int fd = ::open(bed.Main().Status().nodePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << errno;
    ASSERT_TRUE(bed.Main().SetWritesTaken(false));
    const auto data = Pattern(4);
    auto write = std::async(std::launch::async, [&] { return port.WriteReport(data.data(), 0); });
    ASSERT_TRUE(bed.Main().WaitFor(ServedWait::WriteWaiters, 1, kPortEventDeadline));

    pollfd fds[1] = {{fd, POLLOUT, 0}};
    EXPECT_EQ(::poll(fds, 1, 0), 1);
    EXPECT_NE(fds[0].revents & POLLOUT, 0);

    ASSERT_TRUE(bed.Main().SetWritesTaken(true));
    ::close(fd);
    ASSERT_EQ(write.wait_for(kPortEventDeadline), std::future_status::ready);
    EXPECT_EQ(write.get(), 1);
    EXPECT_EQ(bed.Main().Status().outputReports, 1u);
}

// As on the kernel's node, whose write holds hidraw's lock for the whole transfer: an open or
// a close of the node waits while a write is held, and goes on once the write ends, whether
// the device takes it or leaves (the open then fails). The writer's own close does not wait:
// its file is released only when the write has ended.
TEST(HidrawLock, AnOpenOrACloseWaitsUntilTheHeldWriteEnds) {
    enum class Waiter { Open, Close, WritersClose };
    struct Case {
        const char* name;
        Waiter waiter;
        bool unplug;        // the write ends at an unplug, else the device takes it
        int waiterError;    // the open's or close's errno once the write has ended
    };
    for (const Case c : {Case{"open, write taken", Waiter::Open, false, 0}, Case{"open, unplug", Waiter::Open, true, ENODEV},
                         Case{"close, write taken", Waiter::Close, false, 0}, Case{"close, unplug", Waiter::Close, true, 0},
                         Case{"the writer's close", Waiter::WritersClose, false, 0}}) {
        SCOPED_TRACE(c.name);
        auto device = ServeEcho();
        ASSERT_NE(device, nullptr);
        const std::string node = device->Status().nodePath;
        auto openNode = [&] { return ::open(node.c_str(), O_RDWR | O_CLOEXEC); };
        const int writer = openNode();
        ASSERT_GE(writer, 0) << errno;
        const int other = openNode();
        ASSERT_GE(other, 0) << errno;
        // The writer's file closed through a second descriptor: closing the very descriptor a
        // write is under way on would race with that write in the test itself.
        const int writersOther = ::dup(writer);
        ASSERT_GE(writersOther, 0) << errno;
        ASSERT_TRUE(device->SetWritesTaken(false));
        std::vector<std::uint8_t> report(kReportDataLength + 1, 0x33);
        report[0] = 0;
        auto write = std::async(std::launch::async, [&] {
            return ::write(writer, report.data(), report.size()) < 0 ? errno : 0;
        });
        ASSERT_TRUE(device->WaitFor(ServedWait::WriteWaiters, 1, kPortEventDeadline));

        auto waiter = std::async(std::launch::async, [&] {
            if (c.waiter == Waiter::Open) {
                const int fd = openNode();
                if (fd < 0) return errno;
                ::close(fd);
                return 0;
            }
            return ::close(c.waiter == Waiter::Close ? other : writersOther) < 0 ? errno : 0;
        });
        if (c.waiter == Waiter::WritersClose) {
            ASSERT_EQ(waiter.wait_for(kPortAtOnce), std::future_status::ready);
            EXPECT_EQ(write.wait_for(0ms), std::future_status::timeout);
        } else {
            ASSERT_TRUE(device->WaitFor(ServedWait::LockWaiters, 1, kPortEventDeadline));
            EXPECT_EQ(waiter.wait_for(0ms), std::future_status::timeout);
        }

        ASSERT_TRUE(c.unplug ? device->Unplug() : device->SetWritesTaken(true));
        ASSERT_EQ(write.wait_for(kPortAtOnce), std::future_status::ready);
        EXPECT_EQ(write.get(), c.unplug ? ENODEV : 0);
        ASSERT_EQ(waiter.wait_for(kPortAtOnce), std::future_status::ready);
        EXPECT_EQ(waiter.get(), c.waiterError);
        if (c.waiter != Waiter::Close) ::close(other);
        if (c.waiter != Waiter::WritersClose) ::close(writersOther);
        ::close(writer);
    }
}

// The device takes the report only after the write's time-out (0: at once): the report went
// out, so the write counts as written, and the answer to it follows. Only this bed can show it:
// the in-process bus ends a write at its time-out, and Wine's WriteFile returns only once the
// node has ended the write, so the Windows port never has one to cancel there.
TEST_F(HidrawPort, AWriteTakenAfterItsTimeOutCountsAsWritten) {
    ASSERT_TRUE(bed.SetWritesTaken(false));
    const std::uint64_t before = bed.Outputs();
    const auto data = PortPattern(10);
    auto write = std::async(std::launch::async, [&] { return port.WriteReport(data.data(), 0); });
    ASSERT_TRUE(bed.WaitForHeldWrites(1));
    ASSERT_TRUE(bed.SetWritesTaken(true));
    ASSERT_EQ(write.wait_for(kPortEventDeadline), std::future_status::ready);
    EXPECT_EQ(write.get(), 1);
    EXPECT_EQ(bed.Outputs(), before + 1);
    ExpectEchoOf(port, data);
}

TEST_F(HidrawPort, AServerThatDiesFailsThePendingRead) {
    auto read = BlockRead();
    bed.Main().Kill();
    ASSERT_TRUE(read->Done(kPortEventDeadline));
    EXPECT_EQ(read->result.get(), 0);
    HidPort again(PlatformHidBackend());
    EXPECT_EQ(OpenCorvale(again), nullptr);
}

// A node that refuses to open says why, in the kind the updater acts on and in the system's
// own code and text: this user may not (EACCES, EPERM), another program holds it exclusively
// (EBUSY), it is gone (ENXIO), or it failed otherwise (EIO). Only the Corvale's own refused
// node counts: a keyboard refused alike is none of the updater's business.
TEST(HidrawPermissions, ARefusedOpenSaysWhyAndOnlyOurRefusedNodesAreNamed) {
    struct Case {
        int errorNumber;
        HidOpenError::Kind cause;
        HidOpenError::Kind other;  // another cause, which names nothing here
    };
    for (const Case c : {Case{EACCES, HidOpenError::AccessDenied, HidOpenError::InUse},
                         Case{EPERM, HidOpenError::AccessDenied, HidOpenError::InUse},
                         Case{EBUSY, HidOpenError::InUse, HidOpenError::AccessDenied},
                         Case{ENXIO, HidOpenError::NotFound, HidOpenError::InUse},
                         Case{EIO, HidOpenError::Other, HidOpenError::AccessDenied}}) {
        SCOPED_TRACE(c.errorNumber);
        const std::string text = std::strerror(c.errorNumber);
        ServedDeviceConfig config;
        config.openError = c.errorNumber;
        auto corvale = ServeEcho(config);
        ASSERT_NE(corvale, nullptr);
        ServedDeviceConfig keyboard = config;
        keyboard.vendorId = 0x046D;
        keyboard.productId = 0xC31C;
        auto other = ServeEcho(keyboard);
        ASSERT_NE(other, nullptr);

        HidPort port(PlatformHidBackend());
        EXPECT_EQ(OpenCorvale(port), nullptr);
        EXPECT_EQ(port.openError, c.cause);
        EXPECT_EQ(port.openError.system.code, c.errorNumber);
        EXPECT_EQ(port.openError.system.text, text);
        EXPECT_EQ(OpenCorvale(port, kProductIdUpdate), nullptr);
        EXPECT_EQ(port.openError, HidOpenError::NotFound);
        EXPECT_FALSE(port.openError.system.Known());

        const std::string node = corvale->Status().nodePath;
        const std::vector<HidRefusal> refused =
            RefusedInterfaces(PlatformHidBackend(), kCorvaleVendorId, {kProductIdNormal, kProductIdUpdate}, c.cause);
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].path, node);
        EXPECT_EQ(refused[0].system.code, c.errorNumber);
        EXPECT_EQ(refused[0].system.text, text);
        EXPECT_TRUE(
            RefusedInterfaces(PlatformHidBackend(), kCorvaleVendorId, {kProductIdNormal, kProductIdUpdate}, c.other).empty());
        HidOpenError error = HidOpenError::None;
        EXPECT_EQ(PlatformHidBackend().Open(node, &error), nullptr);
        EXPECT_EQ(error, c.cause);
        EXPECT_EQ(error.system.code, c.errorNumber);
        EXPECT_EQ(PlatformHidBackend().Open("/dev/hidraw-none", &error), nullptr);
        EXPECT_EQ(error, HidOpenError::NotFound);
    }
}

// The watcher judges an interface from sysfs alone: the vendor collection's usage page, lengths
// and output report ID come from the HID device's report_descriptor, the node is never opened
// (here every open would be refused).
TEST(HidrawIdentify, TellsTheVendorCollectionFromSysfsWithoutOpeningTheNode) {
    ServedDeviceConfig config = TelephonyAndVendorInterface(kProductIdNormal);
    config.openError = EACCES;
    auto corvale = ServeEcho(config);
    ASSERT_NE(corvale, nullptr);
    HidInterfaceInfo ids;
    ASSERT_TRUE(PlatformHidBackend().Identify(corvale->Status().nodePath, ids));
    EXPECT_EQ(ids.vendorId, kCorvaleVendorId);
    EXPECT_EQ(ids.productId, kProductIdNormal);
    EXPECT_EQ(ids.usagePage, 0xFF00);
    EXPECT_EQ(ids.inputReportLength, 65);
    EXPECT_EQ(ids.outputReportLength, 65);
    EXPECT_EQ(ids.outputReportId, kVendorCollectionReportId);
}

// A node udev has not finished with may still lack its access rights: it is not listed, and
// the next enumeration after udev is done lists and opens it.
TEST(HidrawUdev, ANodeIsListedOnlyOnceUdevIsDoneWithIt) {
    ServedDeviceConfig config;
    config.udevPending = true;
    auto corvale = ServeEcho(config);
    ASSERT_NE(corvale, nullptr);
    const std::string node = corvale->Status().nodePath;
    ASSERT_FALSE(node.empty());
    auto listed = [&] {
        std::vector<std::string> paths;
        EXPECT_TRUE(PlatformHidBackend().Enumerate(paths));
        return std::find(paths.begin(), paths.end(), node) != paths.end();
    };

    EXPECT_FALSE(listed());
    HidPort port(PlatformHidBackend());
    EXPECT_EQ(OpenCorvale(port), nullptr);
    EXPECT_EQ(port.openError, HidOpenError::NotFound);

    ASSERT_TRUE(corvale->FinishUdev());
    EXPECT_TRUE(listed());
    EXPECT_NE(OpenCorvale(port), nullptr);
}

// A descriptor that does not parse is the device's fault, not the system's: the open fails
// without a system cause, which would otherwise be whatever errno an earlier call left.
TEST(HidrawDescriptor, ADescriptorThatDoesNotParseFailsTheOpenWithoutASystemCause) {
    ServedDeviceConfig config;
    config.reportDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75};  // cut inside an item
    auto corvale = ServeEcho(config);
    ASSERT_NE(corvale, nullptr);
    errno = EIO;
    HidOpenError error = HidOpenError::None;
    EXPECT_EQ(PlatformHidBackend().Open(corvale->Status().nodePath, &error), nullptr);
    EXPECT_EQ(error, HidOpenError::Other);
    EXPECT_FALSE(error.system.Known()) << error.system.code;
}

// The served node answers HIDIOCGRDESC as hidraw does: a size above 4095 is refused, and only
// as many bytes as asked for are filled in. The backend reads the descriptor within that limit.
TEST(HidrawDescriptor, TheNodeRefusesAnOversizedRequestAndTheBackendStaysWithinIt) {
    auto corvale = ServeEcho();
    ASSERT_NE(corvale, nullptr);
    HidPort port(PlatformHidBackend());
    ASSERT_NE(OpenCorvale(port), nullptr);

    const int fd = ::open(corvale->Status().nodePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << errno;
    int size = 0;
    ASSERT_EQ(::ioctl(fd, HIDIOCGRDESCSIZE, &size), 0) << errno;
    ASSERT_GT(size, 4);
    hidraw_report_descriptor whole{};
    whole.size = static_cast<__u32>(size);
    ASSERT_EQ(::ioctl(fd, HIDIOCGRDESC, &whole), 0) << errno;

    struct Case {
        __u32 asked;
        int error;   // 0: accepted
        int filled;  // bytes of the descriptor handed over
    };
    const std::uint8_t untouched = 0xA5;
    for (const Case c : {Case{HID_MAX_DESCRIPTOR_SIZE, EINVAL, 0}, Case{HID_MAX_DESCRIPTOR_SIZE - 1, 0, size},
                         Case{static_cast<__u32>(size), 0, size}, Case{4, 0, 4}}) {
        SCOPED_TRACE(c.asked);
        hidraw_report_descriptor d{};
        d.size = c.asked;
        std::fill(std::begin(d.value), std::end(d.value), untouched);
        const int result = ::ioctl(fd, HIDIOCGRDESC, &d);
        if (c.error != 0) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(errno, c.error);
            continue;
        }
        ASSERT_EQ(result, 0) << errno;
        EXPECT_TRUE(std::equal(d.value, d.value + c.filled, whole.value));
        EXPECT_EQ(d.value[c.filled], untouched);
    }
    ::close(fd);
}

}  // namespace
}  // namespace corvale
