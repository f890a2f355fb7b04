#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/hid/hid_backend.h"

// The updater's only access to the device: finds one HID interface by vendor ID, product
// ID, vendor-defined usage page and report lengths, opens it shared, and moves whole 64-byte reports in and out.
namespace corvale {

// The open device: what the backend opened plus the buffers HidPort builds reports in.
struct HidDeviceInfo {
    std::unique_ptr<HidDevice> handle;
    std::string path;                       // the interface as the backend listed it
    HidInterfaceInfo attributes;            // IDs and report lengths (report-ID byte counted)
    std::vector<std::uint8_t> inputReport;  // reads land here, report-ID byte first
    std::vector<std::uint8_t> outputReport; // writes are built here
    std::uint8_t outputReportId = 0;
};

// True when the interface's reports carry exactly these data bytes behind the report-ID byte.
bool HasReportLengths(const HidInterfaceInfo& info, int inputLength, int outputLength);
// True when the interface is a vendor-defined collection with these report lengths: one the
// updater's protocol can run on.
bool SpeaksReports(const HidInterfaceInfo& info, int inputLength, int outputLength);

class HidPort {
public:
    HidPort();                              // uses CurrentHidBackend()
    explicit HidPort(HidBackend& backend);
    HidPort(const HidPort&) = delete;
    HidPort& operator=(const HidPort&) = delete;
    ~HidPort();                             // owners Close first; this only frees memory

    // Closes an open device first. Opens only interfaces with these IDs. Finds the index-th interface (from 0, in the platform's
    // enumeration order) with these IDs, on a vendor-defined usage page, whose reports carry
    // exactly inputLength/outputLength data bytes (1 to 256) behind the report-ID byte. Returns the opened device, or null
    // (port left closed; openError tells why).
    HidDeviceInfo* Open(int vendorId, int productId, int inputLength, int outputLength, int index);
    // 1 when one report was read and its data bytes (inputLength: 64 for every caller)
    // copied to `out`; 0 on failure, on StopReading, or for a report completing after it.
    int ReadReport(std::uint8_t* out);
    // 1 when the whole report (outputLength data bytes from `data`, behind the report-ID
    // byte) was written, also when the device took it while the write was being cancelled at
    // its time-out; 0 on failure, or when the cancel withdrew it. -1: no limit.
    // hidraw cannot cut a write short: hid_port_linux.h says what bounds it there.
    int WriteReport(const std::uint8_t* data, int timeoutMs);
    // Releases a blocked ReadReport at once, from any thread; later reads and writes fail
    // and send nothing.
    void StopReading();
    void Close();
    // The system's cause of the open device's last failed read or write; not Known when
    // there was none, or with no device open.
    HidSystemError LastFailure() const;

    HidDeviceInfo* device() const { return device_.get(); }

    // The arguments of the last Open.
    int vendorId = 0;
    int productId = 0;
    int inputLength = 0;
    int outputLength = 0;
    int index = 0;
    std::atomic<int> isOpen{0};
    // Why the last Open failed: NotFound when no interface had these IDs and lengths, else the
    // most telling cause among the interfaces with these IDs that could not be opened.
    HidOpenError openError = HidOpenError::None;

private:
    HidBackend* backend_;
    std::unique_ptr<HidDeviceInfo> device_;
};

}  // namespace corvale
