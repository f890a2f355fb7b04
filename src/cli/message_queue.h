#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "base/message_target.h"

// The terminal front end's stand-in for a window: worker threads post to it, the main thread
// takes the messages one by one and hands them to the controller.
namespace corvale::cli {

struct Message {
    unsigned message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

class MessageQueue final : public MessageTarget {
public:
    bool Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;
    // Waits up to `timeout` for the next message; false when none came.
    bool Take(Message& out, std::chrono::milliseconds timeout);

private:
    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<Message> messages_;
};

}  // namespace corvale::cli
