#pragma once

#include <memory>
#include <string>

#include "link/hid/hid_backend.h"

// --virtual-device and --replay: a development build links in the built-in virtual Corvale and
// the replay device (virtual/session), which define StartVirtualDevice and StartReplayDevice.
// Builds to install or package have neither the options nor the device models.
namespace corvale::cli {

class VirtualDevice {
public:
    virtual ~VirtualDevice() = default;
    // The bus the device sits on, for the program to compose its backends on.
    virtual HidBackend& Backend() = 0;
};

// Puts the virtual Corvale (`count` of them, serial numbers CV0001 and on) on an in-process
// bus, which stays until the returned object goes.
std::unique_ptr<VirtualDevice> StartVirtualDevice(int count);
// The same with a device that plays the wire trace in `tracePath` back; when the returned
// object goes, it says on stderr whether and where the program departed from the recording.
// Null, with the reason in `error`, when the trace cannot be read.
std::unique_ptr<VirtualDevice> StartReplayDevice(const std::string& tracePath, std::string& error);

}  // namespace corvale::cli
