/*
 * Runs delayed tasks one at a time on a single thread, taking them from a map ordered by due time.
 * Schedule and Stop change the map under the mutex and wake the thread, which then looks at the
 * earliest entry afresh. Tasks run with the mutex released, so they may schedule further tasks.
 */
#include "virtual/corvale/task_timer.h"

#include <utility>

namespace corvale::virt {

TaskTimer::TaskTimer() : thread_([this] { Run(); }) {}

TaskTimer::~TaskTimer() { Stop(); }

void TaskTimer::Schedule(std::chrono::nanoseconds delay, Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        // The sequence number keeps keys unique; without it, a second task with the same due time
        // would not be inserted.
        tasks_.emplace(Due{std::chrono::steady_clock::now() + delay, sequence_++}, std::move(task));
    }
    wake_.notify_one();
}

void TaskTimer::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        tasks_.clear();
    }
    wake_.notify_one();
    idle_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::size_t TaskTimer::Pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size() + running_;
}

bool TaskTimer::WaitIdle(std::chrono::nanoseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return tasks_.empty() && running_ == 0; });
}

void TaskTimer::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (tasks_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto next = tasks_.begin();
        const auto due = next->first.first;
        if (std::chrono::steady_clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        Task task = std::move(next->second);
        tasks_.erase(next);
        // Counted before the unlock, so WaitIdle does not see an empty map as idle while this task
        // still runs.
        ++running_;
        lock.unlock();
        task();
        lock.lock();
        --running_;
        if (tasks_.empty() && running_ == 0) idle_.notify_all();
    }
}

}  // namespace corvale::virt
