#pragma once

#include <vector>

#include "link/hid/hid_backend.h"
#include "link/hid/hid_interface_search.h"

// The Corvale's usable interfaces, judged from the platform's identification alone: one
// enumeration, the Corvale's IDs, and of those the vendor-defined collection with the
// Corvale's report lengths. Nothing is opened: on hidraw an open can wait behind another
// program's stalled write. The device watcher polls by it, and the device list opens only
// what it finds.
namespace corvale {

// In enumeration order. Interfaces of the Corvale that cannot be used (a composite device's
// telephony or consumer-control collection) are marked foreign in `search`, so later searches
// pass them by while they stay listed.
std::vector<HidInterfaceMatch> FindCorvaleInterfaces(HidInterfaceSearch& search, HidBackend& backend);

}  // namespace corvale
