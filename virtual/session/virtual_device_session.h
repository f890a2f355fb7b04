#pragma once

#include <string>

#include "virtual/bus/virtual_hid_bus.h"
#include "virtual/corvale/virtual_corvale.h"

// The built-in virtual Corvale on an in-process HID bus, installed as the
// program's HID backend for as long as the session lives. With a trace path, the wire trace
// of the whole run is saved there (JSON lines) when the session ends.
namespace corvale::virt {

class VirtualDeviceSession {
public:
    explicit VirtualDeviceSession(std::string tracePath);
    ~VirtualDeviceSession();
    VirtualDeviceSession(const VirtualDeviceSession&) = delete;
    VirtualDeviceSession& operator=(const VirtualDeviceSession&) = delete;

    VirtualCorvale& Device() { return device_; }
    // Saves the trace so far to the trace path (if any); a message on failure.
    void SaveTrace() const;

private:
    std::string tracePath_;
    VirtualCorvale device_;
    VirtualHidBus bus_;
};

}  // namespace corvale::virt
