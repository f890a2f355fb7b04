#pragma once

#include <string>

#include "virtual/bus/virtual_hid_bus.h"
#include "virtual/corvale/virtual_corvale.h"

// --virtual-device: the built-in virtual Corvale on an in-process HID bus, installed as the
// program's HID backend for as long as the session lives. With a trace path, the wire trace
// of the whole run is saved there (JSON lines) when the session ends.
namespace corvale::cli {

class VirtualDeviceSession {
public:
    explicit VirtualDeviceSession(std::string tracePath);
    ~VirtualDeviceSession();
    VirtualDeviceSession(const VirtualDeviceSession&) = delete;
    VirtualDeviceSession& operator=(const VirtualDeviceSession&) = delete;

    virt::VirtualCorvale& Device() { return device_; }

private:
    std::string tracePath_;
    virt::VirtualCorvale device_;
    virt::VirtualHidBus bus_;
};

}  // namespace corvale::cli
