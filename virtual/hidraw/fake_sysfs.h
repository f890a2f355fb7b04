#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The sysfs entries and the /dev link of one served hidraw node, laid out as the kernel lays
// them out (USB device, HID device, hidraw child) so that libudev and Wine's winebus accept
// them. Only inside the test bed (virtual/hidraw/test_bed.h).
namespace corvale::virt {

struct NodeIdentity {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t versionNumber = 0;
    std::string name;
    std::vector<std::uint8_t> reportDescriptor;
    std::string serial;  // HID_UNIQ
    std::string port;    // the USB device's name, its bus and port chain ("9-1.3"); empty: the server's own
    int interfaceNumber = -1;  // the USB interface folder between USB and HID device; -1: none
};

struct FakeNode {
    int number = -1;       // N of /dev/hidrawN
    std::string devPath;   // /dev/hidrawN
};

// Creates the entries of generation `generation` of server `server`; the /dev link, made last,
// points at `target`. With `udevDone`, also the node's udev database entry (libudev calls a node
// initialised only with one). Nothing when no node number is free or the tree cannot be written.
std::optional<FakeNode> CreateFakeNode(int server, int generation, const NodeIdentity& identity,
                                       const std::string& target, bool udevDone);

// Writes the udev database entry of /dev/hidrawN, as udev does once it has applied its rules.
bool FinishUdev(int nodeNumber);

// Removes every node of `server`: its /dev links first (that is the unplug), then its sysfs
// entries and udev database entries. Safe to call when there is nothing to remove.
void RemoveFakeNodes(int server);

// Directory the server mounts its FUSE file system on.
std::string ServerMountDir(int server);

}  // namespace corvale::virt
