#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/reliability/reliability_clock.h"
#include "tests/support/corvale_on_bus.h"
#include "tests/support/fake_front_end.h"
#include "virtual/corvale/virtual_corvale.h"

// One run of the program against the virtual Corvale: a bus with the device on it, the
// update controller with its watcher, connection and update thread, and a front end whose
// message loop is the test's thread. Installs the clock and the bus for its lifetime.
namespace corvale::reliability {

// Everything a run ends with, for checks and for the matrix's table.
struct RunOutcome {
    bool resultArrived = false;
    int result = 1;
    std::chrono::milliseconds elapsed{0};
    int switchesBack = 0;
    bool frontEndFailed = false;
    bool frontEndSucceeded = false;
    // After the front end closed: the connection closed and both threads joined.
    bool connectionClosed = false;
    bool threadsJoined = false;
    std::vector<std::string> violations;
};

// The virtual Corvale of every run: quicker than the device, in the same order.
virt::VirtualCorvaleConfig RigDeviceConfig();

// A small package: one "FWUP" image of three data blocks (first, middle, last).
const std::vector<std::uint8_t>& SmallPackage();
inline constexpr int kPackageBlocks = 3;

class UpdateRig {
public:
    explicit UpdateRig(ReliabilityClock& clock);
    ~UpdateRig();
    UpdateRig(const UpdateRig&) = delete;
    UpdateRig& operator=(const UpdateRig&) = delete;

    // Start-up with the small package, until the device is present, open and read.
    bool StartUp(std::chrono::seconds deadline);
    // Presses Start and runs the message loop until the result is shown or the deadline.
    // Then closes the front end (Teardown, controller destroyed) and reports.
    RunOutcome Update(std::chrono::seconds deadline);

    ReliabilityClock& clock;
    test_support::CorvaleOnBus onBus;
    virt::VirtualCorvale* corvale = nullptr;
    virt::VirtualDevice* device = nullptr;

private:
    Clock* previousClock_;
    test_support::FakeFrontEnd frontEnd_;
};

}  // namespace corvale::reliability
