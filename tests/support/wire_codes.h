#pragma once

#include <cstdint>

// Command codes and arguments as the device reads them off the wire, for tests that steer
// the device model's fault rules by request. Written independently of the host's command
// catalogue, so that a wrong code on either side shows.
namespace corvale::test_support {

inline constexpr std::uint16_t kWireModeSwitch = 0x0001;
inline constexpr std::uint8_t kWireToUpdateMode = 0;
inline constexpr std::uint8_t kWireToNormalMode = 1;
inline constexpr std::uint16_t kWireVersionRead = 0x0006;
inline constexpr std::uint16_t kWireImageStart = 0x0900;
inline constexpr std::uint16_t kWireImageData = 0x0901;
inline constexpr std::uint16_t kWireImageEnd = 0x0903;

}  // namespace corvale::test_support
