#include "link/hid/hid_port.h"

#include <algorithm>
#include <string>

#include "link/hid/hid_interface_search.h"
#include "link/hid/default_hid_backend.h"

namespace corvale {

namespace {

constexpr int kMaxReportDataLength = 256;

// The more telling cause wins when several interfaces failed.
const HidOpenError& Worse(const HidOpenError& a, const HidOpenError& b) {
    auto rank = [](const HidOpenError& e) {
        switch (e.kind) {
            case HidOpenError::InUse: return 4;
            case HidOpenError::AccessDenied: return 3;
            case HidOpenError::Other: return 2;
            case HidOpenError::NotFound: return 1;
            case HidOpenError::None: break;
        }
        return 0;
    };
    if (rank(a) != rank(b)) return rank(a) > rank(b) ? a : b;
    // Of two alike, the one the system said something about.
    return a.system.Known() || !b.system.Known() ? a : b;
}

}  // namespace

bool HasReportLengths(const HidInterfaceInfo& info, int inputLength, int outputLength) {
    return info.inputReportLength == inputLength + 1 && info.outputReportLength == outputLength + 1;
}

bool SpeaksReports(const HidInterfaceInfo& info, int inputLength, int outputLength) {
    return IsVendorDefinedUsagePage(info.usagePage) && HasReportLengths(info, inputLength, outputLength);
}

HidPort::HidPort() : HidPort(CurrentHidBackend()) {}

HidPort::HidPort(HidBackend& backend) : backend_(&backend) {}

HidPort::~HidPort() = default;

HidDeviceInfo* HidPort::Open(int vendorId_, int productId_, int inputLength_, int outputLength_, int index_) {
    Close();
    vendorId = vendorId_;
    productId = productId_;
    inputLength = inputLength_;
    outputLength = outputLength_;
    index = index_;
    if (inputLength < 1 || inputLength > kMaxReportDataLength || outputLength < 1 ||
        outputLength > kMaxReportDataLength || index < 0) {
        return nullptr;
    }

    // Only interfaces with these IDs whose identification shows the vendor collection with these
    // report lengths are opened, one after the other; the index-th stays open. A composite
    // device's other collections (telephony, consumer controls) are never opened.
    openError = HidOpenError::NotFound;
    HidInterfaceSearch search;
    std::unique_ptr<HidDevice> handle;
    std::string path;
    int matches = 0;
    for (const HidInterfaceMatch& match : search.Find(*backend_, static_cast<std::uint16_t>(vendorId),
                                                      {static_cast<std::uint16_t>(productId)})) {
        if (!SpeaksReports(match.ids, inputLength, outputLength)) continue;
        HidOpenError error = HidOpenError::None;
        std::unique_ptr<HidDevice> candidate = backend_->Open(match.path, &error);
        if (!candidate) {
            openError = Worse(openError, error);
            continue;
        }
        // The IDs are checked again on the opened interface: another device may have taken
        // the path since it was listed.
        const HidInterfaceInfo& info = candidate->Info();
        if (info.vendorId != vendorId || info.productId != productId ||
            !SpeaksReports(info, inputLength, outputLength)) {
            continue;
        }
        if (matches++ == index) {
            handle = std::move(candidate);
            path = match.path;
            break;
        }
    }
    if (!handle) return nullptr;
    openError = HidOpenError::None;

    auto device = std::make_unique<HidDeviceInfo>();
    device->path = path;
    device->attributes = handle->Info();
    device->outputReportId = device->attributes.outputReportId;
    device->inputReport.assign(static_cast<std::size_t>(device->attributes.inputReportLength), 0);
    device->outputReport.assign(static_cast<std::size_t>(device->attributes.outputReportLength), 0);
    device->handle = std::move(handle);
    device_ = std::move(device);
    isOpen = 1;
    return device_.get();
}

int HidPort::ReadReport(std::uint8_t* out) {
    if (!device_ || !out) return 0;
    std::vector<std::uint8_t>& report = device_->inputReport;
    if (device_->handle->Read(report.data()) != HidReadResult::Report) return 0;
    // A report that completed after StopReading belongs to nobody any more.
    if (isOpen.load() == 0 || report.empty()) return 0;
    std::copy(report.begin() + 1, report.end(), out);
    return 1;
}

int HidPort::WriteReport(const std::uint8_t* data, int timeoutMs) {
    if (!device_ || !data || isOpen.load() != 1 || device_->outputReport.empty()) return 0;
    std::vector<std::uint8_t>& report = device_->outputReport;
    report[0] = device_->outputReportId;
    std::copy(data, data + (report.size() - 1), report.begin() + 1);
    return device_->handle->Write(report.data(), timeoutMs) ? 1 : 0;
}

void HidPort::StopReading() {
    isOpen = 0;
    if (device_) device_->handle->CancelRead();
}

HidSystemError HidPort::LastFailure() const { return device_ ? device_->handle->LastFailure() : HidSystemError{}; }

void HidPort::Close() {
    isOpen = 0;
    device_.reset();
}

}  // namespace corvale
