#pragma once

#include <cstdint>

// The narrow interface through which worker threads post messages to the user interface.
// The Windows program adapts a window handle to MessageTarget; a terminal front end adapts a
// queue. The messages themselves belong to the layers that post them.
namespace corvale {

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
