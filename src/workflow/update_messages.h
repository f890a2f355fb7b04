#pragma once

// The messages the update's threads post to the front end's window.
namespace corvale {

inline constexpr unsigned WM_UPDATE_PROGRESS = 0x8002;  // overall percentage, 0
inline constexpr unsigned WM_UPDATE_DONE = 0x8003;      // result code, 0
inline constexpr unsigned WM_DEVICE_STATE = 0x8004;     // new DeviceState, 0

}  // namespace corvale
