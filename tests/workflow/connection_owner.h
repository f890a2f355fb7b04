#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "connection/device_comm_app.h"
#include "workflow/device_watcher.h"

// Plays the main window's part for tests of the update thread: runs the real watcher and,
// on a thread of its own (as the user-interface thread would), opens the connection in the
// reported mode or closes it when the device goes.
namespace corvale::test_support {

class ConnectionOwner {
public:
    explicit ConnectionOwner(CDeviceCommApp& connection) : connection_(connection), thread_([this] { Loop(); }) {}
    ~ConnectionOwner() {
        watcher_.StopWatching();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    bool StartWatching() { return watcher_.StartWatching(&ConnectionOwner::Callback, this); }

    // Waits until the owner has handled a report of `state` and left the connection ready
    // (or closed, for 0); false at the deadline.
    bool WaitUntilHandled(DeviceState state, std::chrono::seconds deadline = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] {
            return handled_ == state && (state == kDeviceAbsent) == (connection_.isReady.load() == 0);
        });
    }
    // Every state handled so far, in order.
    std::vector<DeviceState> Handled() {
        std::lock_guard<std::mutex> lock(mutex_);
        return history_;
    }

private:
    static void Callback(int state, void* context) {
        auto* self = static_cast<ConnectionOwner*>(context);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->queue_.push_back(state);
        }
        self->changed_.notify_all();
    }

    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return quit_ || !queue_.empty(); });
            if (quit_) return;
            const DeviceState state = queue_.front();
            queue_.pop_front();
            lock.unlock();
            if (state == kDeviceAbsent) {
                connection_.isReady.store(0);
                connection_.Close();
            } else if (connection_.Open(state)) {
                connection_.isReady.store(1);
            }
            lock.lock();
            handled_ = state;
            history_.push_back(state);
            changed_.notify_all();
        }
    }

    CDeviceCommApp& connection_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<DeviceState> queue_;
    std::vector<DeviceState> history_;
    DeviceState handled_ = kDeviceUnknown;
    bool quit_ = false;
    CDeviceWatcher watcher_;
    std::thread thread_;
};

}  // namespace corvale::test_support
