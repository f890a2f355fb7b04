#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/default_clock.h"

// Base of the updater's worker threads (the device watcher and the update sequence).
// Start hands a new thread its own message queue before the starter goes on, so a message
// posted right after Start is never lost. Stop asks the thread to end (RequestStop, which a
// subclass may override) and polls for its end every 100 ms until a time-out; a thread that
// is still running then keeps running, without a handle.
//
// A thread that outlives Stop must never touch its released object, so every subclass's
// destructor calls Stop(kStopTimeoutMs) and then WaitForThreadEnd() before its own members
// go away: the owner gets Stop's time-out, and the release waits for the thread.
//
// Written on the standard library alone, so it behaves the same on every platform. The
// priority given to Start is accepted and ignored: the standard library cannot set one.
namespace corvale {

// A message in a worker thread's queue.
struct ThreadMessage {
    unsigned message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

// Ends a worker's message loop (the platform's quit message).
inline constexpr unsigned kQuitMessage = 0x0012;

// The time-out every owner gives Stop.
inline constexpr std::uint32_t kStopTimeoutMs = 20000;

class Thread {
public:
    static constexpr std::size_t kMaxNameLength = 63;

    // Stop and the subclasses' waits use `clock`; null: the process-wide clock at each use.
    explicit Thread(Clock* clock = nullptr);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // Does not stop the thread; waits for threads that outlived Stop so none survives it.
    virtual ~Thread();

    // True when the thread was created and has finished OnThreadStart, whatever that
    // returned. `name` may be null; it is cut to 63 characters.
    virtual bool Start(const char* threadName, int priority);
    // Always true. Returns at once on a never-started object; otherwise after the thread
    // ended or about `timeoutMs` passed (plus at most one 100 ms poll). Afterwards
    // HasThread() is false and ThreadId() is 0 either way.
    virtual bool Stop(std::uint32_t timeoutMs);
    virtual std::uint32_t Run() = 0;
    // Default: clears `running`.
    virtual void RequestStop();
    // On the new thread before Run; non-zero ends the thread without Run.
    virtual std::uint32_t OnThreadStart();
    // On the new thread after Run (or after a refusing OnThreadStart).
    virtual void OnThreadExit();

    // Queues a message for the running thread; false when there is none or it has ended.
    bool PostToThread(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

    bool HasThread() const { return threadHandle != nullptr; }
    std::uint32_t ThreadId() const { return threadId; }
    const std::string& Name() const { return name; }

    // 1 from Start until RequestStop (or a subclass's loop ending); polled by the thread.
    std::atomic<int> running{0};

protected:
    Clock& clock() const { return GivenOrCurrentClock(clock_); }

    enum class WaitResult { Input, Timeout };
    // On the worker thread: waits until its queue holds a message or `duration` passed.
    // Messages already queued count at once.
    static WaitResult WaitForInput(std::chrono::nanoseconds duration);
    // On the worker thread: removes the oldest queued message; false when the queue is empty.
    static bool TakeMessage(ThreadMessage& out);
    // On the owner's thread, from a subclass destructor after Stop: waits without limit for
    // every thread this object started.
    void WaitForThreadEnd();

private:
    struct RunState;
    struct Handle {
        std::thread thread;
        std::shared_ptr<RunState> state;
    };
    static void Entry(Thread* self, std::shared_ptr<RunState> state);
    // The run of the worker thread this code is executing on, if any.
    static thread_local RunState* currentRun;

    Clock* const clock_;
    std::uint32_t threadId = 0;
    std::unique_ptr<Handle> threadHandle;
    std::string name;
    // Threads that outlived Stop's time-out, joined by WaitForThreadEnd.
    std::vector<std::unique_ptr<Handle>> lingering;
};

}  // namespace corvale
