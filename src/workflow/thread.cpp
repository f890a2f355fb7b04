#include "workflow/thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

namespace corvale {

// What one run of the thread shares with its owner. The thread holds its own reference, so
// the queue and the end flag stay valid whatever the owner does after Stop.
struct Thread::RunState {
    std::mutex mutex;
    std::condition_variable signal;
    bool startSignalled = false;
    std::deque<ThreadMessage> queue;
    std::atomic<bool> ended{false};
};

namespace {
constexpr std::uint32_t kStopPollMs = 100;

std::atomic<std::uint32_t> nextThreadId{1};
}  // namespace

// A plain pointer: MinGW frees a thread's thread_local storage before it runs their
// destructors, so a thread_local with a destructor is released from freed memory at thread
// exit. Entry's own reference keeps the run state alive while this points at it.
thread_local Thread::RunState* Thread::currentRun = nullptr;

Thread::Thread(Clock* clock) : clock_(clock) {}

Thread::~Thread() { WaitForThreadEnd(); }

bool Thread::Start(const char* threadName, int /*priority: not settable portably*/) {
    // Replacing a live handle would lose the thread; owners stop before they start again.
    if (threadHandle) return false;
    auto state = std::make_shared<RunState>();
    name = threadName ? std::string(threadName).substr(0, kMaxNameLength) : std::string();
    running.store(1);

    auto handle = std::make_unique<Handle>();
    handle->state = state;
    std::uint32_t id = nextThreadId.fetch_add(1);
    if (id == 0) id = nextThreadId.fetch_add(1);
    try {
        handle->thread = std::thread(&Thread::Entry, this, state);
    } catch (const std::system_error&) {
        return false;
    }
    threadId = id;
    threadHandle = std::move(handle);

    std::unique_lock<std::mutex> lock(state->mutex);
    state->signal.wait(lock, [&] { return state->startSignalled; });
    return true;
}

void Thread::Entry(Thread* self, std::shared_ptr<RunState> state) {
    currentRun = state.get();
    const std::uint32_t refused = self->OnThreadStart();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->startSignalled = true;
    }
    state->signal.notify_all();
    // Run's exit code has no reader: owners learn results from posted messages. An exception
    // must not end the process: the thread ends as if Run had returned.
    if (refused == 0) {
        try {
            self->Run();
        } catch (...) {
        }
    }
    self->OnThreadExit();
    // From here on the thread touches only its own run state.
    currentRun = nullptr;
    state->ended.store(true);
}

bool Thread::Stop(std::uint32_t timeoutMs) {
    if (!threadHandle) return true;
    RequestStop();

    Clock& stopClock = clock();
    const std::uint32_t started = stopClock.TickCount();
    // Unsigned subtraction measures the elapsed time across a wrap of the 32-bit counter.
    while (!threadHandle->state->ended.load() &&
           static_cast<std::uint32_t>(stopClock.TickCount() - started) <= timeoutMs) {
        stopClock.Sleep(kStopPollMs);
    }

    if (threadHandle->state->ended.load()) {
        threadHandle->thread.join();
    } else {
        lingering.push_back(std::move(threadHandle));
    }
    threadHandle.reset();
    threadId = 0;
    return true;
}

void Thread::RequestStop() { running.store(0); }

std::uint32_t Thread::OnThreadStart() { return 0; }

void Thread::OnThreadExit() {}

bool Thread::PostToThread(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (!threadHandle || threadHandle->state->ended.load()) return false;
    RunState& state = *threadHandle->state;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.queue.push_back(ThreadMessage{message, wParam, lParam});
    }
    state.signal.notify_all();
    return true;
}

Thread::WaitResult Thread::WaitForInput(std::chrono::nanoseconds duration) {
    RunState* state = currentRun;
    if (!state) return WaitResult::Timeout;
    std::unique_lock<std::mutex> lock(state->mutex);
    bool input = state->signal.wait_for(lock, duration, [&] { return !state->queue.empty(); });
    return input ? WaitResult::Input : WaitResult::Timeout;
}

bool Thread::TakeMessage(ThreadMessage& out) {
    RunState* state = currentRun;
    if (!state) return false;
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->queue.empty()) return false;
    out = state->queue.front();
    state->queue.pop_front();
    return true;
}

void Thread::WaitForThreadEnd() {
    if (threadHandle) {
        threadHandle->thread.join();
        threadHandle.reset();
        threadId = 0;
    }
    for (auto& handle : lingering) handle->thread.join();
    lingering.clear();
}

}  // namespace corvale
