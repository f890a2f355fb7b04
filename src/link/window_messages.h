#pragma once

#include <cstdint>

// The messages worker threads post to the user interface, and the narrow interface
// through which portable code posts them. The Windows program adapts a window handle
// to MessageTarget; a terminal front end adapts a queue.
namespace corvale {

inline constexpr unsigned WM_DEVICE_NOTIFY = 0x8001;    // kind, value (255, 0: link lost)
inline constexpr unsigned WM_UPDATE_PROGRESS = 0x8002;  // overall percentage, 0
inline constexpr unsigned WM_UPDATE_DONE = 0x8003;      // result code, 0
inline constexpr unsigned WM_DEVICE_STATE = 0x8004;     // new DeviceState, 0

class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    // Queues the message and returns at once; never blocks on the receiver.
    virtual bool Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

// The application's main window as seen by the notification relay; looked up at each post.
// May be null (nothing is posted then).
void SetMainMessageTarget(MessageTarget* target);
MessageTarget* MainMessageTarget();
// Clears the main target if it is still `target`; a later owner's target stays.
void ClearMainMessageTarget(MessageTarget* target);

}  // namespace corvale
