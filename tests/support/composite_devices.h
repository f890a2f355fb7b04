#pragma once

#include <cstdint>
#include <string>

#include "virtual/hidraw/report_descriptor.h"
#include "virtual/hidraw/served_hid_device.h"

// Conference devices as the hidraw test bed serves them: the vendor collection the updater
// speaks through beside standard collections of the same USB device.
namespace corvale::test_support {

// Telephony first, so the first output item of the interface is not the vendor collection's.
inline constexpr std::uint8_t kTelephonyReportId = 1;
inline constexpr std::uint8_t kVendorCollectionReportId = 2;

// One interface carrying a telephony collection (ID 1) and the vendor collection (ID 2).
inline virt::ServedDeviceConfig TelephonyAndVendorInterface(std::uint16_t productId) {
    virt::ServedDeviceConfig config;
    config.productId = productId;
    config.reportId = kVendorCollectionReportId;
    config.reportDescriptor = virt::BuildTelephonyAndVendorDescriptor(kTelephonyReportId, kVendorCollectionReportId);
    return config;
}

// Two interfaces of one USB device on `port`: interface `number` 0 is a consumer-control
// collection whose reports are as long as the Corvale's (so only the usage page tells them
// apart), 1 the vendor collection. Both unnumbered.
inline virt::ServedDeviceConfig DeviceInterface(std::uint16_t productId, const std::string& port, int number) {
    virt::ServedDeviceConfig config;
    config.productId = productId;
    config.port = port;
    config.interfaceNumber = number;
    if (number == 0) {
        config.reportDescriptor = virt::BuildReportDescriptor(config.inputReportLength, config.outputReportLength, 0,
                                                              virt::kConsumerUsagePage);
    }
    return config;
}

}  // namespace corvale::test_support
