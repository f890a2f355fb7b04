#pragma once

#include <cstdint>
#include <vector>

// Report descriptors a served device can hand out.
namespace corvale::virt {

inline constexpr std::uint16_t kVendorUsagePage = 0xFF00;
inline constexpr std::uint16_t kConsumerUsagePage = 0x000C;

// One application collection on `usagePage` with one input and one output report of byte
// fields. Lengths count the report-ID byte (65 for 64 data bytes); reportId 0 leaves reports
// unnumbered.
std::vector<std::uint8_t> BuildReportDescriptor(int inputReportLength, int outputReportLength, std::uint8_t reportId,
                                                std::uint16_t usagePage = kVendorUsagePage);

// A conference device's interface: a telephony headset collection first (hook switch and mute
// in, their lights out, one byte each way under `telephonyId`), then the vendor collection
// with 64 data bytes each way under `vendorId`.
std::vector<std::uint8_t> BuildTelephonyAndVendorDescriptor(std::uint8_t telephonyId, std::uint8_t vendorId);

}  // namespace corvale::virt
