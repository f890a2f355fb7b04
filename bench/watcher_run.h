#pragma once

#include <cstdint>

#include "cpu_time.h"

// Runs the device watcher for a span of real time on a virtual bus and takes the CPU time the
// whole process used meanwhile (the main thread only sleeps).
namespace corvale::perf {

struct WatcherScene {
    bool corvalePresent = false;
    int otherDevices = 0;  // HID devices of other makers on the same bus
    // The platform reports arriving and leaving interfaces, as the main window's registration
    // does: the watcher polls only as a safety net.
    bool changesReported = false;
};

struct WatcherFigures {
    Seconds wall{0};
    Seconds processCpu{0};
    std::uint64_t enumerations = 0;     // bus enumerations the probes made: one per poll
    std::uint64_t identifications = 0;  // interfaces whose IDs the probes asked for
    std::uint64_t opens = 0;            // interfaces the probes opened
    int reports = 0;                 // state changes reported (1: the first poll only)
};

WatcherFigures MeasureIdleWatcher(const WatcherScene& scene, Seconds span);

}  // namespace corvale::perf
