#include "virtual/session/virtual_device_session.h"

#include <algorithm>
#include <cstdio>

namespace corvale::virt {

VirtualDeviceSession::VirtualDeviceSession(int count) {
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
}

VirtualDeviceSession::~VirtualDeviceSession() {
    // The models' worker threads talk to the bus: they end before it goes.
    devices_.clear();
}

}  // namespace corvale::virt
