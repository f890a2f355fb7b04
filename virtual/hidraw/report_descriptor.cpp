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

std::vector<std::uint8_t> BuildReportDescriptor(int inputReportLength, int outputReportLength,
                                                std::uint8_t reportId) {
    std::vector<std::uint8_t> d = {
        0x06, 0x00, 0xFF,  // Usage Page (vendor defined)
        0x09, 0x01,        // Usage 1
        0xA1, 0x01,        // Collection (Application)
    };
    if (reportId != 0) d.insert(d.end(), {0x85, reportId});
    if (inputReportLength > 1) AddReport(d, 0x01, inputReportLength - 1, 0x81);
    if (outputReportLength > 1) AddReport(d, 0x02, outputReportLength - 1, 0x91);
    d.push_back(0xC0);  // End Collection
    return d;
}

}  // namespace corvale::virt
