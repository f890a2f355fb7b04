/*
 * Carries messages between threads in first-in, first-out order: one mutex covers the deque, and a
 * condition variable wakes the taker.
 */
#include "cli/message_queue.h"

namespace corvale::cli {

bool MessageQueue::Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.push_back({message, wParam, lParam});
    }
    posted_.notify_one();
    return true;
}

bool MessageQueue::Take(Message& out, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    // A message posted before this call is taken without sleeping.
    if (!posted_.wait_for(guard, timeout, [this] { return !messages_.empty(); })) return false;
    out = messages_.front();
    messages_.pop_front();
    return true;
}

}  // namespace corvale::cli
