#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cpu_time.h"
#include "package/checked_package.h"
#include "virtual/bus/virtual_hid_bus.h"

// Writes the images of a checked package, slot by slot as the update does, with command 138 through a device connection in update
// mode, against the virtual Corvale on a virtual bus with the given link timing. The model's
// own delays are zero, so whatever time passes is the host's and the link's.
namespace corvale::perf {

struct TransferFigures {
    int result = 0;              // the first non-zero result of command 138, or 0
    std::uint64_t imageBytes = 0;
    std::size_t reportsOut = 0;  // output reports the device took
    std::size_t reportsIn = 0;   // input reports it sent (one reply per request)
    Seconds wall{0};
    Seconds processCpu{0};       // the whole process, model and bus included
    Seconds backendCpu{0};       // inside the HID backend: the bus and the model (metered runs only)
    // Time the link stood idle beyond one report interval between two output reports, from the
    // wire trace: inside a request (the writer came late for its slot), and from one request's
    // last report to the next request's first (the reply's way back and the next request).
    Seconds idleInsideRequests{0};
    Seconds idleBetweenRequests{0};
    Seconds requesterCpu{0};     // the thread that runs the command (the model answers on it too)
    Seconds otherThreadsCpu{0};  // the link's receive thread and the model's idle timer thread
};

// `metered`: also charge the time spent inside the bus and the model (a little CPU of its
// own for the clocks it reads).
TransferFigures WriteImages(CheckedPackage& package, virt::LinkTiming timing, bool metered);

}  // namespace corvale::perf
