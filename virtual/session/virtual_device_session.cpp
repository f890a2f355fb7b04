#include "virtual/session/virtual_device_session.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "link/hid/hid_backend.h"

namespace corvale::virt {

VirtualDeviceSession::VirtualDeviceSession(std::string tracePath, int count) : tracePath_(std::move(tracePath)) {
    for (int i = 1; i <= std::max(count, 1); ++i) {
        auto device = std::make_unique<VirtualCorvale>();
        VirtualDeviceConfig config;
        config.productId = device->ProductId();
        char serial[16];
        std::snprintf(serial, sizeof serial, "CV%04d", i);
        config.serialNumber = serial;
        device->Bind(bus_.AddDevice(config, device.get()));
        devices_.push_back(std::move(device));
    }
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
