#pragma once

// Hands a device notification to the main window: posts WM_DEVICE_NOTIFY (wParam kind,
// lParam value) to MainMessageTarget() and returns at once. Runs on the receive thread;
// the target is looked up at every call, and nothing is posted while there is none.
namespace corvale {

inline constexpr unsigned WM_DEVICE_NOTIFY = 0x8001;  // kind, value (255, 0: link lost)

void RelayNotification(int kind, int value);

}  // namespace corvale
