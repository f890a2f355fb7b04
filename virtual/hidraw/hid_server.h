#pragma once

#include "virtual/hidraw/served_hid_device.h"

// The server child's side of a served hidraw node: mounts a FUSE file system that serves the
// node's file, keeps the model, and obeys the control channel until told to quit or until the
// test process goes away.
namespace corvale::virt {

// Returns the child's exit code; never returns while the node is being served.
int RunHidServer(int server, const ServedDeviceConfig& config, const ServedModelFactory& factory, int control);

}  // namespace corvale::virt
