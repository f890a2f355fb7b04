#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "base/message_target.h"

// A MessageTarget that keeps every posted message, for tests that wait for one.
namespace corvale::test_support {

struct PostedMessage {
    unsigned message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;

    int Signed() const { return static_cast<int>(static_cast<std::intptr_t>(wParam)); }
    bool operator==(const PostedMessage&) const = default;
};

class MessageRecorder final : public MessageTarget {
public:
    bool Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(PostedMessage{message, wParam, lParam});
        }
        posted_.notify_all();
        return true;
    }

    // Waits until `count` messages of this kind have arrived; false at the deadline.
    bool WaitFor(unsigned message, std::size_t count = 1, std::chrono::seconds deadline = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return posted_.wait_for(lock, deadline, [&] { return CountLocked(message) >= count; });
    }

    // Waits until `count` messages of any kind have arrived; false at the deadline.
    bool WaitForAny(std::size_t count, std::chrono::seconds deadline = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return posted_.wait_for(lock, deadline, [&] { return messages_.size() >= count; });
    }

    // The messages one by one in the order they arrived, as a message loop takes them; false
    // when none arrives before the deadline.
    bool Next(PostedMessage& out, std::chrono::seconds deadline = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!posted_.wait_for(lock, deadline, [&] { return taken_ < messages_.size(); })) return false;
        out = messages_[taken_++];
        return true;
    }

    std::vector<PostedMessage> All() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    std::vector<PostedMessage> Only(unsigned message) const {
        std::vector<PostedMessage> result;
        for (const PostedMessage& posted : All()) {
            if (posted.message == message) result.push_back(posted);
        }
        return result;
    }

private:
    std::size_t CountLocked(unsigned message) const {
        std::size_t count = 0;
        for (const PostedMessage& posted : messages_) count += posted.message == message ? 1 : 0;
        return count;
    }

    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::vector<PostedMessage> messages_;
    std::size_t taken_ = 0;
};

}  // namespace corvale::test_support
