#pragma once

#include <memory>

#include "link/hid/hid_backend.h"
#include "virtual/bus/virtual_hid_bus.h"
#include "virtual/corvale/virtual_corvale.h"
#include "link/hid/default_hid_backend.h"

// The virtual Corvale on an in-process HID bus that is the program's HID backend for as long
// as this lives. The device goes on the bus with Add, under the product ID of the mode it
// starts in; until then the bus is empty.
namespace corvale::test_support {

class CorvaleOnBus {
public:
    explicit CorvaleOnBus(virt::LinkTiming timing = virt::LinkTiming::ZeroLatency()) : bus(timing) {
        InstallHidBackend(&bus);
    }
    ~CorvaleOnBus() {
        // The model's worker thread talks to the bus: it ends first.
        corvale.reset();
        InstallHidBackend(nullptr);
    }
    CorvaleOnBus(const CorvaleOnBus&) = delete;
    CorvaleOnBus& operator=(const CorvaleOnBus&) = delete;

    virt::VirtualCorvale& Add(const virt::VirtualCorvaleConfig& config = {},
                              virt::VirtualDeviceConfig deviceConfig = {}) {
        corvale = std::make_unique<virt::VirtualCorvale>(config);
        deviceConfig.productId = corvale->ProductId();
        deviceConfig.plugged = config.startAttached;
        device = &bus.AddDevice(deviceConfig, corvale.get());
        corvale->Bind(*device);
        return *corvale;
    }

    virt::VirtualHidBus bus;
    std::unique_ptr<virt::VirtualCorvale> corvale;
    virt::VirtualDevice* device = nullptr;
};

}  // namespace corvale::test_support
