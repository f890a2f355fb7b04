#pragma once

#include <cstdint>
#include <string>

// The access rule the terminal program suggests when the hidraw backend was refused a node.
namespace corvale {

// A udev rule that gives the logged-in user access to every hidraw node of `vendorId`,
// e.g. for /etc/udev/rules.d/70-corvale.rules.
std::string HidrawAccessRule(std::uint16_t vendorId);

}  // namespace corvale
