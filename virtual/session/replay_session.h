#pragma once

#include <string>
#include <vector>

#include "virtual/bus/virtual_hid_bus.h"
#include "virtual/replay/replay_device.h"

// A recorded wire trace played back by a ReplayDevice on an in-process HID bus, which the
// program takes as its HID backend for as long as the session lives.
namespace corvale::virt {

class ReplaySession {
public:
    explicit ReplaySession(std::vector<TracedReport> trace);
    ~ReplaySession();
    ReplaySession(const ReplaySession&) = delete;
    ReplaySession& operator=(const ReplaySession&) = delete;

    ReplayDevice& Device() { return device_; }
    HidBackend& Backend() { return bus_; }

private:
    ReplayDevice device_;
    VirtualHidBus bus_;
};

}  // namespace corvale::virt
