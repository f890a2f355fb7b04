#pragma once

#include <cstdint>

// USB identity of the Corvale. The vendor ID is shared by the connection, the watcher,
// the virtual device and the udev rule.
namespace corvale {

inline constexpr std::uint16_t kCorvaleVendorId = 0x2F7C;
inline constexpr std::uint16_t kProductIdNormal = 0x4021;
inline constexpr std::uint16_t kProductIdNormalAlt = 0x4026;
inline constexpr std::uint16_t kProductIdUpdate = 0x4022;

// Data bytes of every report in both directions (the report-ID byte comes on top).
inline constexpr int kReportDataLength = 64;

}  // namespace corvale
