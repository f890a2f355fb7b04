#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "connection/device_comm_app.h"
#include "base/message_target.h"
#include "tests/support/message_recorder.h"
#include "tests/support/scaled_clock.h"
#include "virtual/bus/virtual_hid_bus.h"
#include "virtual/corvale/virtual_corvale.h"
#include "link/hid/default_hid_backend.h"

// A connection to the virtual Corvale on the virtual bus, with a scaled clock and a main
// window that records what is posted to it.
namespace corvale::test_support {

inline constexpr auto kEventDeadline = std::chrono::seconds(10);

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallHidBackend(&bus);
        SetMainMessageTarget(&window);
    }
    void TearDown() override {
        app.Close();
        SetMainMessageTarget(nullptr);
        InstallHidBackend(nullptr);
    }

    // Puts a virtual Corvale on the bus.
    virt::VirtualCorvale& AddCorvale(virt::VirtualCorvaleConfig config = {}) {
        corvales.push_back(std::make_unique<virt::VirtualCorvale>(config));
        virt::VirtualCorvale& corvale = *corvales.back();
        virt::VirtualDeviceConfig deviceConfig;
        deviceConfig.productId = corvale.ProductId();
        deviceConfig.inputQueueLimit = 4096;  // room for the longest response sent at once
        devices.push_back(&bus.AddDevice(deviceConfig, &corvale));
        corvale.Bind(*devices.back());
        return corvale;
    }
    // A Corvale in normal mode, and the connection open on it.
    virt::VirtualCorvale& OpenCorvale(virt::VirtualCorvaleConfig config = {}) {
        virt::VirtualCorvale& corvale = AddCorvale(config);
        EXPECT_TRUE(app.Open(config.startMode == virt::DeviceMode::Update ? 2 : 1));
        return corvale;
    }

    // Sleeps at 100 real microseconds per millisecond; time-outs at 400: a 5,000 ms time-out
    // lasts two seconds (more under a sanitizer), long enough for a loaded machine to deliver
    // every reply that is sent.
    ScaledClock clock{0, 100, 400};
    ScopedClock scopedClock{clock};
    virt::VirtualHidBus bus;
    std::vector<std::unique_ptr<virt::VirtualCorvale>> corvales;
    std::vector<virt::VirtualDevice*> devices;
    MessageRecorder window;
    CDeviceCommApp app;
};

}  // namespace corvale::test_support
