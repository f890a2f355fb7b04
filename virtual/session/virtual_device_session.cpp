#include "virtual/session/virtual_device_session.h"

#include <iostream>

#include "link/hid/hid_backend.h"

namespace corvale::virt {

VirtualDeviceSession::VirtualDeviceSession(std::string tracePath) : tracePath_(std::move(tracePath)) {
    VirtualDeviceConfig config;
    config.productId = device_.ProductId();
    device_.Bind(bus_.AddDevice(config, &device_));
    InstallHidBackend(&bus_);
}

VirtualDeviceSession::~VirtualDeviceSession() {
    InstallHidBackend(nullptr);
    SaveTrace();
}

void VirtualDeviceSession::SaveTrace() const {
    if (!tracePath_.empty() && !bus_.SaveTrace(tracePath_)) {
        std::cerr << "Could not write the wire trace to " << tracePath_ << std::endl;
    }
}

}  // namespace corvale::virt
