#pragma once

#include <memory>
#include <string>

// --virtual-device: a development build links in the built-in virtual Corvale (virtual/session),
// which defines StartVirtualDevice. Builds to install or package have neither the option nor
// the device model.
namespace corvale::cli {

class VirtualDevice {
public:
    virtual ~VirtualDevice() = default;
    // Saves the wire trace so far (a cancelled run ends without the destructor).
    virtual void SaveTrace() = 0;
};

// Puts the virtual Corvale (`count` of them, serial numbers CV0001 and on) on an in-process bus and installs the bus as the HID backend until
// the returned object goes; then saves the wire trace to `tracePath`, unless it is empty.
std::unique_ptr<VirtualDevice> StartVirtualDevice(const std::string& tracePath, int count);

}  // namespace corvale::cli
