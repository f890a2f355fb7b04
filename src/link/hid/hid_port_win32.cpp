#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <new>

#include "base/clock.h"
#include "base/wide_text_win32.h"
#include "link/hid/corvale_identity.h"
#include "link/hid/hid_backend.h"
#include "link/hid/hid_change_watch_win32.h"
#include "link/hid/hid_dll_win32.h"
#include "link/hid/hid_system_error.h"
#include "link/hid/pending_write.h"
#include "link/hid/usb_location.h"
#include "base/default_clock.h"

// The Windows backend: SetupAPI lists the HID class, the HID library (from System32, see
// hid_dll_win32.h) reads attributes, capabilities and the serial number, the configuration
// manager tells the USB device's place (usb_location.h), and overlapped file I/O moves the
// reports.
namespace corvale {

namespace {

// Empty when the device has no serial number or the call fails.
std::string SerialNumber(const HidLibrary& hid, HANDLE file) {
    // A USB string holds at most 126 characters; the call writes them with their terminator,
    // or nothing at all.
    wchar_t serial[127] = {};
    if (!hid.getSerialNumberString(file, serial, sizeof serial)) return {};
    serial[126] = L'\0';
    return WideToUtf8(serial);
}

std::string UsbLocation(const std::wstring& path) {
    return WideToUtf8(UsbDeviceLocation(InterfaceDeviceChain(path)));
}

// Input reports the handle keeps while its reader is busy (32 by default). The longest
// response, a 16-bit payload length behind an 8-byte header at 63 bytes a report, takes 1041
// reports, more than the platform's largest ring: the ring goes as far as it can, and the
// link refuses a response that lost a report all the same.
constexpr int kLongestResponseReports = (8 + 65535 + kReportDataLength - 2) / (kReportDataLength - 1);
constexpr ULONG kLargestInputRing = 512;
constexpr ULONG kInputRing = std::min<ULONG>(kLargestInputRing, 2 * kLongestResponseReports);

HANDLE NewManualResetEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

// Real milliseconds for a protocol time-out, rounded up so a wait never ends early.
DWORD WaitMilliseconds(int timeoutMs) {
    auto real = CurrentClock().WaitDuration(static_cast<std::uint32_t>(timeoutMs));
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(real).count();
    return static_cast<DWORD>(std::clamp<long long>(ms, 0, INFINITE - 1));
}

std::uint8_t FirstOutputReportId(const HidLibrary& hid, PHIDP_PREPARSED_DATA preparsed, const HIDP_CAPS& caps) {
    if (caps.NumberOutputButtonCaps > 0) {
        std::vector<HIDP_BUTTON_CAPS> buttons(caps.NumberOutputButtonCaps);
        USHORT count = caps.NumberOutputButtonCaps;
        if (hid.getButtonCaps(HidP_Output, buttons.data(), &count, preparsed) == HIDP_STATUS_SUCCESS && count > 0) {
            return buttons[0].ReportID;
        }
    }
    if (caps.NumberOutputValueCaps > 0) {
        std::vector<HIDP_VALUE_CAPS> values(caps.NumberOutputValueCaps);
        USHORT count = caps.NumberOutputValueCaps;
        if (hid.getValueCaps(HidP_Output, values.data(), &count, preparsed) == HIDP_STATUS_SUCCESS && count > 0) {
            return values[0].ReportID;
        }
    }
    return 0;
}

// The collection's usage page, report lengths and output report ID, from a handle opened
// with or without access rights; false when the HID library cannot tell them.
bool ReadCollection(const HidLibrary& hid, HANDLE file, HidInterfaceInfo& info) {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!hid.getPreparsedData(file, &preparsed)) return false;
    HIDP_CAPS caps{};
    bool read = hid.getCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS;
    if (read) {
        info.usagePage = caps.UsagePage;
        info.inputReportLength = caps.InputReportByteLength;
        info.outputReportLength = caps.OutputReportByteLength;
        try {
            info.outputReportId = FirstOutputReportId(hid, preparsed, caps);
        } catch (const std::bad_alloc&) {
            read = false;
        }
    }
    hid.freePreparsedData(preparsed);
    return read;
}

// One overlapped write under way on the device's file.
class OverlappedWrite final : public PendingWrite {
public:
    OverlappedWrite(HANDLE file, OVERLAPPED& overlapped) : file_(file), overlapped_(overlapped) {}

    // Sleeps on the completion event for the whole time-out rather than polling.
    bool EndsWithin(int timeoutMs) override {
        const DWORD wait = timeoutMs < 0 ? INFINITE : WaitMilliseconds(timeoutMs);
        return WaitForSingleObject(overlapped_.hEvent, wait) == WAIT_OBJECT_0;
    }
    // This write alone: CancelIo would end every I/O the calling thread started on the file.
    // Its answer is not needed: ERROR_NOT_FOUND means the write has ended already, and either
    // way Taken waits for the write's own result.
    void Cancel() override { CancelIoEx(file_, &overlapped_); }
    bool Taken() override {
        DWORD transferred = 0;
        return GetOverlappedResult(file_, &overlapped_, &transferred, TRUE) != FALSE;
    }

private:
    HANDLE file_;
    OVERLAPPED& overlapped_;
};

class Win32HidDevice final : public HidDevice {
public:
    Win32HidDevice(const HidLibrary& hid, HANDLE file, PHIDP_PREPARSED_DATA preparsed, const HidInterfaceInfo& info)
        : hid_(hid), file_(file), preparsed_(preparsed), info_(info) {}

    ~Win32HidDevice() override {
        for (HANDLE event : {readEvent_, stopEvent_, writeEvent_}) {
            if (event) CloseHandle(event);
        }
        hid_.freePreparsedData(preparsed_);
        CloseHandle(file_);
    }

    // Without all three events a blocked read could not be released: the open fails then.
    bool CreateEvents() {
        readEvent_ = NewManualResetEvent();
        stopEvent_ = NewManualResetEvent();
        writeEvent_ = NewManualResetEvent();
        return readEvent_ && stopEvent_ && writeEvent_;
    }

    const HidInterfaceInfo& Info() const override { return info_; }

    HidReadResult Read(std::uint8_t* report) override {
        if (WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0) return HidReadResult::Cancelled;
        const DWORD length = static_cast<DWORD>(info_.inputReportLength);
        ResetEvent(readEvent_);
        readOverlapped_ = OVERLAPPED{};
        readOverlapped_.hEvent = readEvent_;
        // The count of an overlapped read comes from its OVERLAPPED, even when ReadFile ends at once.
        DWORD transferred = 0;
        if (ReadFile(file_, report, length, nullptr, &readOverlapped_)) {
            if (!GetOverlappedResult(file_, &readOverlapped_, &transferred, FALSE)) return Failed(GetLastError());
            return Completed(report, transferred);
        }
        if (const DWORD code = GetLastError(); code != ERROR_IO_PENDING) {
            ResetEvent(readEvent_);
            return Failed(code);
        }

        // The stop event stays set once CancelRead has set it, so every later read ends too.
        const HANDLE events[] = {readEvent_, stopEvent_};
        const DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0) {
            if (!GetOverlappedResult(file_, &readOverlapped_, &transferred, FALSE)) return Failed(GetLastError());
            return Completed(report, transferred);
        }
        // This read alone is cancelled, never a writer's write on the same file. The read must
        // be over before its OVERLAPPED and buffer can be used again.
        const DWORD waitError = GetLastError();
        CancelIoEx(file_, &readOverlapped_);
        GetOverlappedResult(file_, &readOverlapped_, &transferred, TRUE);
        return woken == WAIT_OBJECT_0 + 1 ? HidReadResult::Cancelled : Failed(waitError);
    }

    void CancelRead() override { SetEvent(stopEvent_); }

    bool Write(const std::uint8_t* report, int timeoutMs) override {
        const DWORD length = static_cast<DWORD>(info_.outputReportLength);
        ResetEvent(writeEvent_);
        writeOverlapped_ = OVERLAPPED{};
        writeOverlapped_.hEvent = writeEvent_;
        if (WriteFile(file_, report, length, nullptr, &writeOverlapped_)) return true;
        if (const DWORD code = GetLastError(); code != ERROR_IO_PENDING) {
            ResetEvent(writeEvent_);
            Remember(code);
            return false;
        }
        OverlappedWrite pending(file_, writeOverlapped_);
        if (FinishPendingWrite(pending, timeoutMs)) return true;
        // The write's own result, which Taken read last.
        Remember(GetLastError());
        return false;
    }

    HidSystemError LastFailure() const override {
        std::lock_guard guard(failureLock_);
        return failure_;
    }

private:
    void Remember(DWORD code) {
        HidSystemError failure = DescribeSystemError(static_cast<int>(code));
        std::lock_guard guard(failureLock_);
        failure_ = std::move(failure);
    }
    HidReadResult Failed(DWORD code) {
        Remember(code);
        return HidReadResult::Failed;
    }

    HidReadResult Completed(std::uint8_t* report, DWORD transferred) {
        // A short read leaves no stale bytes of an earlier report behind.
        const DWORD length = static_cast<DWORD>(info_.inputReportLength);
        if (transferred < length) std::fill(report + transferred, report + length, std::uint8_t{0});
        return HidReadResult::Report;
    }

    const HidLibrary& hid_;
    HANDLE file_;
    PHIDP_PREPARSED_DATA preparsed_;
    HidInterfaceInfo info_;
    HANDLE readEvent_ = nullptr;
    HANDLE stopEvent_ = nullptr;
    HANDLE writeEvent_ = nullptr;
    OVERLAPPED readOverlapped_{};
    OVERLAPPED writeOverlapped_{};
    mutable std::mutex failureLock_;
    HidSystemError failure_;
};

class Win32HidBackend final : public HidBackend {
public:
    bool Available() override { return HidDll() != nullptr; }

    bool Enumerate(std::vector<std::string>& paths) override {
        const HidLibrary* hid = HidDll();
        if (hid == nullptr) return false;
        GUID hidGuid;
        hid->getHidGuid(&hidGuid);
        HDEVINFO set = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) return false;
        bool complete = false;
        try {
            for (DWORD member = 0;; ++member) {
                SP_DEVICE_INTERFACE_DATA interfaceData{};
                interfaceData.cbSize = sizeof interfaceData;
                if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, member, &interfaceData)) {
                    complete = GetLastError() == ERROR_NO_MORE_ITEMS;
                    break;
                }
                // An unreadable path ends the listing: the walk does not skip over it.
                std::string path = DevicePath(set, interfaceData);
                if (path.empty()) break;
                paths.push_back(std::move(path));
            }
        } catch (const std::bad_alloc&) {
            // Out of memory for a path: the listing ends where it got to.
        }
        SetupDiDestroyDeviceInfoList(set);
        return complete;
    }

    std::unique_ptr<HidChangeWatch> WatchChanges(std::function<void()> changed) override {
        const HidLibrary* hid = HidDll();
        if (hid == nullptr) return nullptr;
        GUID hidGuid;
        hid->getHidGuid(&hidGuid);
        return WatchHidInterfaces(hidGuid, std::move(changed));
    }

    bool Identify(const std::string& path, HidInterfaceInfo& ids) override {
        const bool named = IdsFromPath(path, ids);
        // The watcher identifies every listed interface: another maker's is not opened at all
        // when its path names it.
        if (named && ids.vendorId != kCorvaleVendorId) return true;
        const HidLibrary* hid = HidDll();
        const std::wstring widePath = Utf8ToWide(path);
        if (hid == nullptr || widePath.empty()) return named;
        // No access rights: enough for the attributes and the serial number, and granted even
        // for interfaces the system holds exclusively (keyboards, mice).
        HANDLE file = CreateFileW(widePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
        if (file == INVALID_HANDLE_VALUE) return named;
        if (!named) {
            HIDD_ATTRIBUTES attributes{};
            attributes.Size = sizeof attributes;
            if (!hid->getAttributes(file, &attributes)) {
                CloseHandle(file);
                return false;
            }
            ids.vendorId = attributes.VendorID;
            ids.productId = attributes.ProductID;
            ids.versionNumber = attributes.VersionNumber;
        }
        // Only a Corvale is asked who it is: the serial number costs the device a request. Its
        // collection (each has an interface of its own here) is judged from the capabilities,
        // which need no access rights either.
        if (ids.vendorId == kCorvaleVendorId) {
            try {
                if (!ReadCollection(*hid, file, ids)) {
                    CloseHandle(file);
                    return false;
                }
                ids.serialNumber = SerialNumber(*hid, file);
                ids.location = UsbLocation(widePath);
            } catch (const std::bad_alloc&) {
                // Out of memory: the device stays known by its IDs only.
            }
        }
        CloseHandle(file);
        return true;
    }

    std::unique_ptr<HidDevice> Open(const std::string& path, HidOpenError* error = nullptr) override {
        HidOpenError ignored;
        HidOpenError& why = error ? *error : ignored;
        why = HidOpenError::Other;
        const HidLibrary* hid = HidDll();
        if (hid == nullptr) return nullptr;
        const std::wstring widePath = Utf8ToWide(path);
        if (widePath.empty()) return nullptr;
        HANDLE file = CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            why.system = DescribeSystemError(static_cast<int>(code));
            if (code == ERROR_ACCESS_DENIED) {
                why.kind = HidOpenError::AccessDenied;
            } else if (code == ERROR_SHARING_VIOLATION) {
                why.kind = HidOpenError::InUse;
            } else if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_DEVICE_NOT_CONNECTED ||
                       code == ERROR_NO_SUCH_DEVINST) {
                why.kind = HidOpenError::NotFound;
            }
            return nullptr;
        }
        // Not fatal: the default ring still serves short responses.
        if (hid->setNumInputBuffers != nullptr) hid->setNumInputBuffers(file, kInputRing);
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        if (!hid->getPreparsedData(file, &preparsed)) {
            why.system = DescribeSystemError(static_cast<int>(GetLastError()));
            CloseHandle(file);
            return nullptr;
        }
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        HIDP_CAPS caps{};
        if (!hid->getAttributes(file, &attributes) || hid->getCaps(preparsed, &caps) != HIDP_STATUS_SUCCESS) {
            hid->freePreparsedData(preparsed);
            CloseHandle(file);
            return nullptr;
        }
        HidInterfaceInfo info;
        info.vendorId = attributes.VendorID;
        info.productId = attributes.ProductID;
        info.versionNumber = attributes.VersionNumber;
        info.inputReportLength = caps.InputReportByteLength;
        info.outputReportLength = caps.OutputReportByteLength;
        info.usagePage = caps.UsagePage;
        try {
            info.outputReportId = FirstOutputReportId(*hid, preparsed, caps);
            info.serialNumber = SerialNumber(*hid, file);
            info.location = UsbLocation(widePath);
            // From here the device owns the file and the preparsed data.
            auto device = std::make_unique<Win32HidDevice>(*hid, file, preparsed, info);
            if (!device->CreateEvents()) return nullptr;
            why = HidOpenError::None;
            return device;
        } catch (const std::bad_alloc&) {
            hid->freePreparsedData(preparsed);
            CloseHandle(file);
            return nullptr;
        }
    }

private:
    // Interface paths name the device's IDs ("...#vid_2f7c&pid_4021..."); without both the IDs
    // are asked of the interface.
    static bool IdsFromPath(const std::string& path, HidInterfaceInfo& ids) {
        std::string lower = path;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        unsigned vendor = 0;
        unsigned product = 0;
        if (!HexAfter(lower, "vid_", vendor) || !HexAfter(lower, "pid_", product)) return false;
        ids.vendorId = static_cast<std::uint16_t>(vendor);
        ids.productId = static_cast<std::uint16_t>(product);
        return true;
    }

    // Exactly four hex digits right after the first `key`.
    static bool HexAfter(const std::string& text, const char* key, unsigned& value) {
        const std::size_t at = text.find(key);
        if (at == std::string::npos || text.size() < at + 8) return false;
        value = 0;
        for (std::size_t i = at + 4; i < at + 8; ++i) {
            const char c = text[i];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        return at + 8 == text.size() || !std::isxdigit(static_cast<unsigned char>(text[at + 8]));
    }

    static std::string DevicePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interfaceData) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return {};
        // DWORD elements keep the detail structure aligned.
        std::vector<DWORD> buffer((size + sizeof(DWORD) - 1) / sizeof(DWORD));
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, size, nullptr, nullptr)) return {};
        return WideToUtf8(detail->DevicePath);
    }
};

}  // namespace

HidBackend& PlatformHidBackend() {
    static Win32HidBackend backend;
    return backend;
}

}  // namespace corvale
