#pragma once

#include <functional>
#include <string>
#include <vector>

#include "virtual/corvale/fault_plan.h"

// One cell of the fault matrix: a fault at one phase of an update, and what the program's
// rules make of it.
namespace corvale::reliability {

class UpdateRig;

// Whether the device receives the switch back to normal mode. The update sends it exactly
// when the image loop was reached; a device that has left the bus, or takes no more
// writes, cannot receive it.
enum class SwitchBack { Sent, NotSent, Unreceivable };

struct FaultCell {
    std::string phase;
    std::string fault;
    // Results the rules allow; more than one only where the rules leave the order of two
    // threads open (a device leaving while the mode switch is retried without pause).
    std::vector<int> results;
    SwitchBack switchBack = SwitchBack::Sent;
    // Arms the fault once the device is present and its versions are read.
    std::function<void(UpdateRig&)> arm;
    // Lets a time-out expire on purpose: several seconds, left out of the soak.
    bool slow = false;

    std::string Name() const { return phase + ": " + fault; }
};

// Every cell, in the order of an update's phases.
const std::vector<FaultCell>& FaultCells();

}  // namespace corvale::reliability
