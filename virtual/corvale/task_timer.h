#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

// The device's own worker thread: runs tasks at their due time, in due order (tasks due at
// the same moment run in the order they were scheduled). It sleeps on a condition variable
// between tasks; the destructor drops what is still pending and joins the thread.
namespace corvale::virt {

class TaskTimer {
public:
    using Task = std::function<void()>;

    TaskTimer();
    ~TaskTimer();
    TaskTimer(const TaskTimer&) = delete;
    TaskTimer& operator=(const TaskTimer&) = delete;

    void Schedule(std::chrono::nanoseconds delay, Task task);
    // Stops the thread; pending tasks never run. Must not be called from a task.
    void Stop();
    // Tasks scheduled and not yet finished.
    std::size_t Pending() const;
    // Waits until no task is scheduled or running; false at the deadline.
    bool WaitIdle(std::chrono::nanoseconds timeout) const;

private:
    using Due = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;

    void Run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    mutable std::condition_variable idle_;
    std::map<Due, Task> tasks_;
    std::uint64_t sequence_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace corvale::virt
