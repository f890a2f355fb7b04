#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes. A hidraw write blocks in the kernel until the device has taken the report: the
// driver ignores O_NONBLOCK for writes and poll() always reports the node writable, and a
// write the kernel has begun cannot be withdrawn. So WriteReport's time-out does not bound a
// write here, and a report the kernel takes late still counts as written. What bounds it:
// - a USB device that takes no report: the USB core ends the write after its control
//   time-out of 5 s (ETIMEDOUT), and WriteReport gives 0;
// - an unplug: the pending write fails at once, and WriteReport gives 0;
// - a device that takes reports slowly: each write lasts as long as the device takes.
// A stalled device therefore holds the writing thread (and the link's lock with it) for
// about 5 s per report, not for the 500 ms the framing asks for; the framing gives up a
// request at its first failed report, so one stalled request costs about 5 s.
//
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
