#include "virtual/hidraw/report_descriptor.h"

namespace corvale::virt {
namespace {

void AddReport(std::vector<std::uint8_t>& d, std::uint8_t usage, int dataLength, std::uint8_t mainItem) {
    const auto count = static_cast<std::uint16_t>(dataLength);
    const std::uint8_t items[] = {
        0x09, usage,                                  // Usage
        0x15, 0x00,                                   // Logical Minimum 0
        0x26, 0xFF, 0x00,                             // Logical Maximum 255
        0x75, 0x08,                                   // Report Size 8
        0x96, std::uint8_t(count), std::uint8_t(count >> 8),  // Report Count
        mainItem, 0x02,                               // Input / Output (Data, Var, Abs)
    };
    d.insert(d.end(), std::begin(items), std::end(items));
}

}  // namespace

std::vector<std::uint8_t> BuildReportDescriptor(int inputReportLength, int outputReportLength, std::uint8_t reportId,
                                                std::uint16_t usagePage) {
    std::vector<std::uint8_t> d = {
        0x06, std::uint8_t(usagePage), std::uint8_t(usagePage >> 8),  // Usage Page
        0x09, 0x01,        // Usage 1
        0xA1, 0x01,        // Collection (Application)
    };
    if (reportId != 0) {
        // Two push_backs: GCC 12 at -O3 takes an insert of an initializer list here for an
        // out-of-bounds copy (-Warray-bounds).
        d.push_back(0x85);
        d.push_back(reportId);
    }
    if (inputReportLength > 1) AddReport(d, 0x01, inputReportLength - 1, 0x81);
    if (outputReportLength > 1) AddReport(d, 0x02, outputReportLength - 1, 0x91);
    d.push_back(0xC0);  // End Collection
    return d;
}

std::vector<std::uint8_t> BuildTelephonyAndVendorDescriptor(std::uint8_t telephonyId, std::uint8_t vendorId) {
    std::vector<std::uint8_t> d = {
        0x05, 0x0B,              // Usage Page (Telephony)
        0x09, 0x05,              // Usage (Headset)
        0xA1, 0x01,              // Collection (Application)
        0x85, telephonyId,       //   Report ID
        0x15, 0x00, 0x25, 0x01,  //   Logical Minimum 0, Maximum 1
        0x09, 0x20, 0x09, 0x2F,  //   Usage (Hook Switch), Usage (Phone Mute)
        0x75, 0x01, 0x95, 0x02,  //   Report Size 1, Count 2
        0x81, 0x06,              //   Input (Data, Var, Rel)
        0x75, 0x06, 0x95, 0x01,  //   Report Size 6, Count 1
        0x81, 0x03,              //   Input (Const): padding to a byte
        0x05, 0x08,              //   Usage Page (LED)
        0x09, 0x17, 0x09, 0x09,  //   Usage (Off-Hook), Usage (Mute)
        0x75, 0x01, 0x95, 0x02,  //   Report Size 1, Count 2
        0x91, 0x02,              //   Output (Data, Var, Abs)
        0x75, 0x06, 0x95, 0x01,  //   Report Size 6, Count 1
        0x91, 0x03,              //   Output (Const): padding to a byte
        0xC0,                    // End Collection
    };
    const std::vector<std::uint8_t> vendor = BuildReportDescriptor(65, 65, vendorId);
    d.insert(d.end(), vendor.begin(), vendor.end());
    return d;
}

}  // namespace corvale::virt
