#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Calls handed over by one thread, made one after the other on a thread of their own, so
// that a slow receiver of notifications and texts never holds the thread that reads the port.
namespace corvale {

class DeliveryThread {
public:
    DeliveryThread() = default;
    DeliveryThread(const DeliveryThread&) = delete;
    DeliveryThread& operator=(const DeliveryThread&) = delete;
    ~DeliveryThread() { Finish(); }

    // False when the thread cannot be started.
    bool Start();
    // Queues `call` behind everything posted before it; calls it at once, on the caller's
    // thread, while the thread is not running.
    void Post(std::function<void()> call);
    // Makes every call still queued, then ends and joins the thread; nothing is called after
    // it returns. Never from a call it makes.
    void Finish();

private:
    void Run();

    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
    bool finishing_ = false;
    std::thread thread_;
};

}  // namespace corvale
