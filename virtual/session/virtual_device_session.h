#pragma once

#include <memory>
#include <vector>

#include "virtual/bus/virtual_hid_bus.h"
#include "virtual/corvale/virtual_corvale.h"

// The built-in virtual Corvale on an in-process HID bus (or several, each with its own serial
// number), which the program takes as its HID backend for as long as the session lives.
namespace corvale::virt {

class VirtualDeviceSession {
public:
    // Serial numbers "CV0001", "CV0002", ... for `count` devices.
    explicit VirtualDeviceSession(int count = 1);
    ~VirtualDeviceSession();
    VirtualDeviceSession(const VirtualDeviceSession&) = delete;
    VirtualDeviceSession& operator=(const VirtualDeviceSession&) = delete;

    VirtualCorvale& Device(std::size_t index = 0) { return *devices_[index]; }
    HidBackend& Backend() { return bus_; }

private:
    std::vector<std::unique_ptr<VirtualCorvale>> devices_;
    VirtualHidBus bus_;
};

}  // namespace corvale::virt
