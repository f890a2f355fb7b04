#include "link/hid/hid_port.h"

#include <algorithm>
#include <string>

namespace corvale {

namespace {

constexpr int kMaxReportDataLength = 256;

bool Matches(const HidInterfaceInfo& info, int vendorId, int productId, int inputLength, int outputLength) {
    return info.vendorId == vendorId && info.productId == productId && info.inputReportLength == inputLength + 1 &&
           info.outputReportLength == outputLength + 1;
}

// Path of the index-th matching interface in enumeration order. Every candidate is opened
// only to be queried and is closed again before the next one is tried.
bool FindInterface(HidBackend& backend, int vendorId, int productId, int inputLength, int outputLength, int index,
                   std::string& found) {
    std::vector<std::string> paths;
    // A failing enumeration still hands over the interfaces it listed before the failure:
    // a match among them is found just as a walk that stopped at the failure would find it.
    backend.Enumerate(paths);
    int matches = 0;
    for (const std::string& path : paths) {
        std::unique_ptr<HidDevice> candidate = backend.Open(path);
        if (!candidate || !Matches(candidate->Info(), vendorId, productId, inputLength, outputLength)) continue;
        if (matches == index) {
            found = path;
            return true;
        }
        ++matches;
    }
    return false;
}

}  // namespace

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

    std::string path;
    if (!FindInterface(*backend_, vendorId, productId, inputLength, outputLength, index, path)) return nullptr;

    std::unique_ptr<HidDevice> handle = backend_->Open(path);
    // The interface may have changed between the search and this open (unplugged, or another
    // device under the same path); the buffers below are sized for the match only.
    if (!handle || !Matches(handle->Info(), vendorId, productId, inputLength, outputLength)) return nullptr;

    auto device = std::make_unique<HidDeviceInfo>();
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

void HidPort::Close() {
    isOpen = 0;
    device_.reset();
}

}  // namespace corvale
