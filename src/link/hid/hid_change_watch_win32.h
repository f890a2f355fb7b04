#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "link/hid/hid_backend.h"

// Arrivals and removals of HID interfaces from the configuration manager's notifications
// (CM_Register_Notification, Windows 8 and later), for a program without a window to be told.
// cfgmgr32.dll is loaded from System32 only, at the first call.
namespace corvale {

// Calls `changed` on a thread of the system's pool for each interface of class `hidGuid` that
// arrives or leaves; null where the system has no such notification (Wine 8 among them) or
// refuses the registration.
std::unique_ptr<HidChangeWatch> WatchHidInterfaces(const GUID& hidGuid, std::function<void()> changed);

}  // namespace corvale
