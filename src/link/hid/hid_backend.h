#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "link/hid/device_lock.h"
#include "link/hid/hid_system_error.h"

// The narrow seam between HidPort and the platform's HID services. A backend lists the
// present HID interfaces and opens one of them; everything else (the search rule, the
// report-ID byte, isOpen, dropping reports after StopReading) lives in HidPort above it.
// Backends: hid_port_win32.cpp (SetupAPI + HID), hid_port_linux.cpp (hidraw), and the
// virtual bus of the tests and the demonstration mode.
namespace corvale {

// What the platform reports about one interface. Report lengths count the report-ID byte
// that leads every report (65 for a device with 64 data bytes).
struct HidInterfaceInfo {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t versionNumber = 0;
    int inputReportLength = 0;
    int outputReportLength = 0;
    std::uint8_t outputReportId = 0;  // leads every output report; 0 without numbered reports
    // The usage page of the interface's top-level collection; where one interface carries
    // several (hidraw), of its vendor-defined one if it has one. 0 when not known.
    std::uint16_t usagePage = 0;
    std::string serialNumber;         // the USB serial number; empty when the platform does not say
    // The USB device's place on the bus (its port chain): the same when the device restarts on
    // the same port, different for two devices. Empty when the platform does not say.
    std::string location;
};

// Vendor-defined usage pages (0xFF00-0xFFFF): the collection that speaks a maker's own
// protocol, beside the standard ones (telephony, consumer controls) a device may also have.
inline bool IsVendorDefinedUsagePage(std::uint16_t page) { return page >= 0xFF00; }

enum class HidReadResult {
    Report,     // one whole input report was read
    Cancelled,  // CancelRead released the read (or had already been called)
    Failed,     // the device failed or was unplugged
};

// One open interface, opened for shared reading and writing. One reader thread calls Read;
// writers call Write one at a time; any thread may call CancelRead.
class HidDevice {
public:
    virtual ~HidDevice() = default;
    virtual const HidInterfaceInfo& Info() const = 0;
    // Blocks without polling until one input report (inputReportLength bytes, report-ID
    // byte first) is in `report`, the read is cancelled, or the device fails.
    virtual HidReadResult Read(std::uint8_t* report) = 0;
    // Releases a blocked Read at once. Sticky: every later Read returns Cancelled.
    virtual void CancelRead() = 0;
    // Writes one whole output report (outputReportLength bytes, report-ID byte first).
    // timeoutMs -1 waits without limit; otherwise a write not done in time is cancelled,
    // where the platform can (hidraw cannot: hid_port_linux.h). True when the device took the
    // report, also when it did so while the write was being cancelled.
    virtual bool Write(const std::uint8_t* report, int timeoutMs) = 0;
    // The system's cause of the last Read that returned Failed or Write that returned false;
    // not Known before any, or where the platform gave none. Any thread.
    virtual HidSystemError LastFailure() const { return {}; }
};

// Why HidBackend::Open failed: the kind callers act on, and the system's own cause where it
// gave one. Compares with a kind alone (`error == HidOpenError::InUse`).
struct HidOpenError {
    enum Kind {
        None,
        NotFound,      // the interface is gone (unplugged, or never there)
        AccessDenied,  // the platform refused this user
        InUse,         // another program holds the interface exclusively
        Other,         // opened but not usable (no attributes, no capabilities, no resources)
    };

    HidOpenError(Kind kind_ = None, HidSystemError system_ = {}) : kind(kind_), system(std::move(system_)) {}
    bool operator==(Kind other) const { return kind == other; }

    Kind kind;
    HidSystemError system;
};

// Reports arriving and leaving interfaces until destroyed; the destructor returns only when
// no report is under way any more.
class HidChangeWatch {
public:
    virtual ~HidChangeWatch() = default;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;
    // False when the platform's HID services cannot be used at all (a system library is
    // missing): no device can ever be found then.
    virtual bool Available() { return true; }
    // Paths of the present HID interfaces in the platform's enumeration order; false when
    // the enumeration itself fails.
    virtual bool Enumerate(std::vector<std::string>& paths) = 0;
    // Vendor and product ID of one interface, found as cheaply as the platform allows (from
    // the path where it names them, or without opening the interface for reading and
    // writing); false when they cannot be found. For the Corvale vendor's interfaces also the
    // usage page, the report lengths and the output report ID, found as cheaply, so that an
    // interface can be judged without opening it. The serial number and location are filled
    // where the platform tells them as cheaply. The default opens the interface.
    virtual bool Identify(const std::string& path, HidInterfaceInfo& ids) {
        std::unique_ptr<HidDevice> device = Open(path);
        if (!device) return false;
        ids = device->Info();
        return true;
    }
    // Opens one interface for reading and writing and reads its attributes and capabilities;
    // null when it cannot be opened or queried, with the cause in `error` where given.
    virtual std::unique_ptr<HidDevice> Open(const std::string& path, HidOpenError* error = nullptr) = 0;
    // Calls `changed`, on a thread of its own, whenever the platform reports HID interfaces
    // arriving or leaving: a udev monitor on Linux while udevd runs, the configuration
    // manager's notifications on Windows where it has them. Null where the backend cannot tell.
    virtual std::unique_ptr<HidChangeWatch> WatchChanges(std::function<void()>) { return nullptr; }
    // Takes, without waiting, the lock that keeps programs apart on the device of `identity`
    // (device_lock.h); null unless `outcome` is Taken. The default is the machine's lock; a
    // bus that lives inside one process keeps its own.
    virtual std::unique_ptr<DeviceLock> LockDevice(const std::string& identity, DeviceLockOutcome& outcome) {
        return TakeMachineDeviceLock(identity, outcome);
    }
};

// True when another program holds the lock of `identity` now; nothing is kept.
bool DeviceHeldElsewhere(HidBackend& backend, const std::string& identity);

// The platform's own backend (defined by the platform's backend file).
HidBackend& PlatformHidBackend();

}  // namespace corvale
