#pragma once

#include <atomic>

// Whether the Corvale is attached and in which mode, as the device watcher last reported it.
namespace corvale {

// 32-bit signed: one of the values below.
using DeviceState = int;

inline constexpr DeviceState kDeviceUnknown = -1;  // set before a watcher start: the first poll always reports
inline constexpr DeviceState kDeviceAbsent = 0;
inline constexpr DeviceState kDeviceNormal = 1;    // product ID 0x4021 or 0x4026
inline constexpr DeviceState kDeviceUpdate = 2;    // product ID 0x4022
// Two or more Corvales are attached and none is followed: none of them can be told to be the one.
inline constexpr DeviceState kDeviceSeveral = 3;

// The process-wide latest state. Written by the watcher thread at each reported change and by
// the watcher's owner around a start and after a stop; read without a lock by the update
// thread and the controller.
extern std::atomic<DeviceState> currentDeviceState;

}  // namespace corvale
