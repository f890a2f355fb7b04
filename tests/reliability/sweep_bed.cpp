/*
 * Swaps in the scaled clock and virtual bus on construction and takes both out in the destructor's
 * body, before the members themselves are destroyed.
 */
#include "tests/reliability/sweep_bed.h"

#include "link/hid/hid_backend.h"
#include "tests/reliability/update_rig.h"
#include "link/hid/default_hid_backend.h"
#include "base/default_clock.h"

namespace corvale::reliability {

SweepBed::SweepBed()
    : clock(0, kSleepMicrosPerMs, ReliabilityWaits()),
      corvale(RigDeviceConfig()),
      tap(corvale),
      previousClock_(&CurrentClock()) {
    // previousClock_ was read in the initialiser list, before this replaces it.
    InstallClock(&clock);
    InstallHidBackend(&bus);
    virt::VirtualDeviceConfig device;
    device.productId = corvale.ProductId();
    corvale.Bind(bus.AddDevice(device, &tap));
}

SweepBed::~SweepBed() {
    InstallHidBackend(nullptr);
    InstallClock(previousClock_);
}

}  // namespace corvale::reliability
