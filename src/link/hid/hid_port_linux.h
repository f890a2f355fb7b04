#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the hidraw backend learned about nodes it was not allowed to open. HidPort still
// fails on them like on any other node it cannot open; a front end can read this list to
// tell the user which node refused and how to grant access.
namespace corvale {

struct DeniedHidNode {
    std::string path;  // e.g. /dev/hidraw3
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

// Nodes whose latest open was refused for lack of permission (a later successful open of
// the same node removes it), in the order they were first refused.
std::vector<DeniedHidNode> DeniedHidNodes();

// A udev rule that gives the logged-in user access to every hidraw node of `vendorId`,
// e.g. for /etc/udev/rules.d/70-corvale.rules.
std::string HidrawAccessRule(std::uint16_t vendorId);

}  // namespace corvale
