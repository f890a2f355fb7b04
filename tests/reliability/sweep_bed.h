#pragma once

#include "tests/reliability/reliability_clock.h"
#include "tests/reliability/request_tap.h"
#include "virtual/bus/virtual_hid_bus.h"
#include "virtual/corvale/virtual_corvale.h"

// The device's side of a fault sweep cell, which outlives the program's runs: the scaled
// clock and the virtual bus, both installed for the program for the bed's lifetime, and the
// virtual Corvale in normal mode on the bus behind a request tap.
namespace corvale::reliability {

class SweepBed {
public:
    SweepBed();
    ~SweepBed();
    SweepBed(const SweepBed&) = delete;
    SweepBed& operator=(const SweepBed&) = delete;

    ReliabilityClock clock;
    virt::VirtualHidBus bus;
    // After the bus: its worker thread talks to the bus, and ends first.
    virt::VirtualCorvale corvale;
    RequestTap tap;

private:
    Clock* previousClock_;
};

}  // namespace corvale::reliability
