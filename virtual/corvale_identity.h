#pragma once

#include <cstdint>

// The USB identity the virtual Corvale presents: its own constants, not the host's, so that
// the device model stays independent of the code it tests. A test checks that they agree.
namespace corvale::virt {

inline constexpr std::uint16_t kDeviceVendorId = 0x2F7C;
inline constexpr std::uint16_t kDeviceNormalProductId = 0x4021;
inline constexpr std::uint16_t kDeviceNormalAltProductId = 0x4026;
inline constexpr std::uint16_t kDeviceUpdateProductId = 0x4022;
// Data bytes of every report in both directions (the report-ID byte comes on top).
inline constexpr int kDeviceReportDataLength = 64;

}  // namespace corvale::virt
