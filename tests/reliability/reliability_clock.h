#pragma once

#include "tests/reliability/scales.h"
#include "tests/support/scaled_clock.h"

// The clock of the fault matrix and the soak. The program's own sleeps (the update's waits
// and waiting progress) pass kSleepMicrosPerMs real microseconds per virtual millisecond;
// protocol time-outs and the device's delays pass the gentler kWaitMicrosPerMs, so that a
// loaded machine never lets a time-out fire that should not. Time-outs beyond 5 s (the end
// phase of an image allows up to 391 s) pass at a twentieth of that rate beyond their
// first 5 s: still the longest waits, but a cell that lets one expire stays short.
namespace corvale::reliability {

using ReliabilityClock = test_support::ScaledClock;

inline test_support::ScaledClock::WaitScale ReliabilityWaits() {
    return {kWaitMicrosPerMs, 5000, kWaitMicrosPerMs / 20};
}

}  // namespace corvale::reliability
