#pragma once

#include <atomic>

#include "link/hid/corvale_identity.h"

// Whether the Corvale is attached and in which mode, as the device watcher last reported it.
namespace corvale {

// 32-bit signed: one of the values below.
using DeviceState = int;

inline constexpr DeviceState kDeviceUnknown = -1;  // set before a watcher start: the first poll always reports
inline constexpr DeviceState kDeviceAbsent = 0;
// The modes of the product IDs (link/hid/corvale_identity.h).
inline constexpr DeviceState kDeviceNormal = kModeNormal;
inline constexpr DeviceState kDeviceUpdate = kModeUpdate;
// Two or more Corvales are attached and none is followed: none of them can be told to be the one.
inline constexpr DeviceState kDeviceSeveral = 3;

// The process-wide latest state. Written by the watcher thread at each reported change and by
// the watcher's owner around a start and after a stop; read without a lock by the update
// thread and the controller.
extern std::atomic<DeviceState> currentDeviceState;

}  // namespace corvale
