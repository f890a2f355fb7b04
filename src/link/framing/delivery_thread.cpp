/*
 * Runs posted calls in order on one worker thread, with the queue and both flags guarded by one
 * mutex. Post adds at the back and wakes Run, which takes from the front; Finish raises a flag
 * that lets Run end once the queue is empty.
 */
#include "link/framing/delivery_thread.h"

#include <system_error>
#include <utility>

namespace corvale {

bool DeliveryThread::Start() {
    std::lock_guard<std::mutex> lock(lock_);
    if (running_) return true;
    try {
        thread_ = std::thread(&DeliveryThread::Run, this);
    } catch (const std::system_error&) {
        return false;
    }
    running_ = true;
    return true;
}

void DeliveryThread::Post(std::function<void()> call) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (running_) {
            queue_.push_back(std::move(call));
            posted_.notify_one();
            return;
        }
    }
    call();
}

void DeliveryThread::Finish() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!running_) return;
        finishing_ = true;
        posted_.notify_one();
    }
    // Joined with the lock released, because Run needs it to take the remaining calls.
    thread_.join();
    std::lock_guard<std::mutex> lock(lock_);
    running_ = false;
    finishing_ = false;
}

void DeliveryThread::Run() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        posted_.wait(lock, [this] { return finishing_ || !queue_.empty(); });
        // An empty queue here means finishing_ is set, so queued calls are made before the thread
        // ends.
        if (queue_.empty()) return;
        std::function<void()> call = std::move(queue_.front());
        queue_.pop_front();
        // Released during the call, so Post never waits for a slow receiver.
        lock.unlock();
        try {
            call();
        } catch (...) {
            // A receiver that throws loses its own call, not the ones behind it.
        }
        lock.lock();
    }
}

}  // namespace corvale
