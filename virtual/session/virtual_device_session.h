#pragma once

#include <memory>
#include <string>
#include <vector>

#include "virtual/bus/virtual_hid_bus.h"
#include "virtual/corvale/virtual_corvale.h"

// The built-in virtual Corvale on an in-process HID bus (or several, each with its own serial
// number), installed as the program's HID backend for as long as the session lives. With a trace path, the wire trace
// of the whole run is saved there (JSON lines) when the session ends.
namespace corvale::virt {

class VirtualDeviceSession {
public:
    // Serial numbers "CV0001", "CV0002", ... for `count` devices.
    explicit VirtualDeviceSession(std::string tracePath, int count = 1);
    ~VirtualDeviceSession();
    VirtualDeviceSession(const VirtualDeviceSession&) = delete;
    VirtualDeviceSession& operator=(const VirtualDeviceSession&) = delete;

    VirtualCorvale& Device(std::size_t index = 0) { return *devices_[index]; }
    // Saves the trace so far to the trace path (if any); a message on failure.
    void SaveTrace() const;

private:
    std::string tracePath_;
    std::vector<std::unique_ptr<VirtualCorvale>> devices_;
    VirtualHidBus bus_;
};

}  // namespace corvale::virt
