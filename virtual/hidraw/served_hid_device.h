#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "virtual/corvale_identity.h"
#include "virtual/bus/wire_trace.h"
#include "virtual/device_host.h"

// A device model served as a real /dev/hidrawN node with its sysfs entries, for the hidraw
// backend and for Windows programs under Wine. The node is a FUSE file served by a child
// process that holds the model; this object, in the test process, steers the child. Works
// only inside the test bed (virtual/hidraw/test_bed.h).
namespace corvale::virt {

struct ServedDeviceConfig {
    std::uint16_t vendorId = kDeviceVendorId;
    std::uint16_t productId = kDeviceNormalProductId;
    std::uint16_t versionNumber = 0x0100;
    // Report lengths as the platform counts them: the report-ID byte included.
    int inputReportLength = kDeviceReportDataLength + 1;
    int outputReportLength = kDeviceReportDataLength + 1;
    std::uint8_t reportId = 0;  // leads every report in both directions; 0: unnumbered reports
    // The whole report descriptor the node and sysfs hand out. Empty: one vendor collection
    // built from the lengths and the report ID above. A given one may hold other collections
    // (telephony, consumer controls) beside the vendor collection; the lengths and report ID
    // above are still the vendor collection's, which the model talks through.
    std::vector<std::uint8_t> reportDescriptor;
    // The USB interface the node belongs to (bInterfaceNumber); -1: the HID device hangs
    // straight under the USB device. Two served devices on one `port` with interfaces 0 and 1
    // are two interfaces of one USB device.
    int interfaceNumber = -1;
    std::string name = "Corvale";
    std::string serial;         // the USB serial number (HID_UNIQ); empty: none, as many devices have
    // The USB port chain the device sits on, kept through its re-enumerations as on a real hub.
    // Empty: a port of the server's own, so two served devices never share one.
    std::string port;
    bool plugged = true;        // the node exists from Start on
    // Each node appears before udev has finished with it (no udev database entry) and stays so
    // until FinishUdev, as a real node does while udev still applies its rules.
    bool udevPending = false;
    int openError = 0;          // errno every open of the node fails with (EACCES: no access)
    // A node that comes back (plug, re-enumeration) appears this long after the request.
    // Wine's device manager loses a device that arrives while it still removes the one before.
    std::chrono::milliseconds reattachDelay{0};
};

// What the server child holds: the model, and its answers to requests from the test
// (fault plans, installed versions, protocol violations; the format is the model's).
struct ServedModel {
    std::unique_ptr<DeviceModel> model;
    std::function<std::string(const std::string& request)> answer;
    // A model that keeps track of its own presence takes Plug and Unplug itself (and calls
    // the host's Attach and Detach); without these the server attaches and detaches the node.
    std::function<void()> plug;
    std::function<void()> unplug;
};

// Builds the model inside the server child, given the host it talks through. Null: a device
// that only answers the HID ioctls and takes writes.
using ServedModelFactory = std::function<ServedModel(DeviceHost& host)>;

struct ServedDeviceStatus {
    bool plugged = false;
    std::uint16_t productId = 0;
    std::string nodePath;          // /dev/hidrawN; empty while unplugged
    int openHandles = 0;           // open files of the current node
    std::uint64_t outputReports = 0;  // output reports the device has taken
};

enum class ServedWait : std::uint8_t {
    ReadWaiters,      // at least `count` handles wait in poll for input with none queued
    WriteWaiters,     // at least `count` writes held until the device takes reports again
    OutputReports,    // at least `count` output reports taken
    OpenHandlesAtMost,  // at most `count` open files on the current node
    Unplugged,        // the node is gone: the device is off the bus (`count` unused)
    LockWaiters,      // at least `count` opens and closes wait for held writes to end
};

class ServedHidDevice {
public:
    // Starts the server child and waits until the node is served; null on failure.
    static std::unique_ptr<ServedHidDevice> Start(const ServedDeviceConfig& config, ServedModelFactory factory);
    // Ends the server: pending reads on its node fail, the node and its entries are removed.
    ~ServedHidDevice();
    ServedHidDevice(const ServedHidDevice&) = delete;
    ServedHidDevice& operator=(const ServedHidDevice&) = delete;

    bool Plug();
    bool Unplug();
    bool Reenumerate(std::uint16_t productId);
    // One raw input report, report-ID byte first, to every open handle (the model is bypassed).
    // A report of the vendor collection is padded to its length; another collection's goes as
    // given.
    bool InjectInputReport(const std::vector<std::uint8_t>& report);
    // false: every write is held until writes are taken again (ETIMEDOUT after 5 s, ENODEV
    // when the device leaves); poll calls the node writable all the while. As on the kernel's
    // node, an open or a close of the node waits while a write held before it lasts.
    bool SetWritesTaken(bool taken);
    // udev is done with the current node: it gets its udev database entry.
    bool FinishUdev();
    std::vector<WireTraceEntry> Trace();
    bool ClearTrace();
    // `deadline` bounds the wait for the answer: a request that waits in the model needs more.
    std::string Ask(const std::string& request, std::chrono::milliseconds deadline = std::chrono::seconds(10));
    ServedDeviceStatus Status();
    // false when the deadline passes first.
    bool WaitFor(ServedWait what, int count, std::chrono::milliseconds deadline);
    // Kills the server child at once, as a crash would; its node is removed.
    void Kill();

    int ServerNumber() const { return server_; }
    pid_t ServerPid() const { return child_; }

private:
    ServedHidDevice(int server, pid_t child, int pidFd, int control);
    std::optional<std::vector<std::uint8_t>> Call(const std::vector<std::uint8_t>& request,
                                                  std::chrono::milliseconds deadline);
    bool CallOk(const std::vector<std::uint8_t>& request);
    void WatchChild();
    void Reap(std::chrono::milliseconds grace);

    int server_;
    pid_t child_;
    int pidFd_;
    int control_;
    int stopWatch_;
    bool reaped_ = false;
    std::thread watcher_;
};

}  // namespace corvale::virt
