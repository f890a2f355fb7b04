#include "workflow/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/scaled_clock.h"
#include "base/default_clock.h"

namespace corvale {
namespace {

using test_support::ScaledClock;
using test_support::ScopedClock;

// A one-shot flag a test and a thread can wait on.
class Latch {
public:
    void Set() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            set_ = true;
        }
        signal_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        signal_.wait(lock, [&] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable signal_;
    bool set_ = false;
};

// Ends about 40 ms after it is asked to.
class CooperativeThread : public Thread {
public:
    ~CooperativeThread() override {
        Stop(kStopTimeoutMs);
        WaitForThreadEnd();
    }
    std::uint32_t Run() override {
        while (running.load() != 0) CurrentClock().Sleep(5);
        CurrentClock().Sleep(40);
        return 0;
    }
    void RequestStop() override {
        ++stopRequests;
        Thread::RequestStop();
    }
    void OnThreadExit() override { exited.Set(); }
    std::atomic<int> stopRequests{0};
    Latch exited;
};

// Ignores the stop request until the test releases it, then still works on its own members.
class StubbornThread : public Thread {
public:
    StubbornThread(Latch& release, std::atomic<bool>& workDone) : release_(release), workDone_(workDone) {}
    ~StubbornThread() override {
        Stop(kStopTimeoutMs);
        WaitForThreadEnd();
    }
    std::uint32_t Run() override {
        release_.Wait();
        CurrentClock().Sleep(50);
        touched_.assign(1000, 7);
        workDone_.store(true);
        return 0;
    }

private:
    Latch& release_;
    std::atomic<bool>& workDone_;
    std::vector<int> touched_;
};

TEST(ThreadTest, StopsAThreadThatEndsSoonAfterTheRequestWithinOnePoll) {
    ScaledClock clock(0, 1000);  // a 100 ms poll: ample for the few steps after the thread's exit
    ScopedClock installed(clock);
    CooperativeThread thread;
    // Stop's first poll lasts until the thread has run to its end, however slow the machine.
    clock.SetSleepHook([&](std::uint32_t ms, std::uint64_t) {
        if (ms == 100) thread.exited.Wait();
    });
    ASSERT_TRUE(thread.Start("CooperativeThread", 0));
    EXPECT_NE(thread.ThreadId(), 0u);

    EXPECT_TRUE(thread.Stop(kStopTimeoutMs));
    clock.SetSleepHook({});

    EXPECT_EQ(clock.SleepCount(100), 1u);
    EXPECT_EQ(thread.stopRequests.load(), 1);
    EXPECT_FALSE(thread.HasThread());
    EXPECT_EQ(thread.ThreadId(), 0u);
}

// Start ticks: an ordinary start, and one 5 s before the 32-bit counter wraps.
class StopTimeoutTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(StopTimeoutTest, ReturnsAfterTheTimeOutAndTheReleaseWaitsForTheThread) {
    ScaledClock clock(GetParam(), 200);
    ScopedClock installed(clock);
    Latch release;
    std::atomic<bool> workDone{false};
    auto thread = std::make_unique<StubbornThread>(release, workDone);
    ASSERT_TRUE(thread->Start("StubbornThread", 0));
    // Where each of Stop's polls began, in ticks: a slow machine makes the polls fewer and
    // longer, never one that begins after the time-out.
    const std::uint32_t before = clock.TickCount();
    std::vector<std::uint32_t> pollStarts;
    clock.SetSleepHook([&](std::uint32_t ms, std::uint64_t) {
        if (ms == 100) pollStarts.push_back(clock.TickCount() - before);
    });

    EXPECT_TRUE(thread->Stop(kStopTimeoutMs));
    const std::uint32_t elapsed = clock.TickCount() - before;
    clock.SetSleepHook({});

    EXPECT_GT(elapsed, kStopTimeoutMs);
    ASSERT_FALSE(pollStarts.empty());
    EXPECT_LE(pollStarts.back() - pollStarts.front(), kStopTimeoutMs);
    EXPECT_FALSE(thread->HasThread());
    EXPECT_EQ(thread->ThreadId(), 0u);
    EXPECT_FALSE(workDone.load());

    // The thread works on its members after the release; destruction must wait for it.
    release.Set();
    thread.reset();
    EXPECT_TRUE(workDone.load());
}

INSTANTIATE_TEST_SUITE_P(TickStarts, StopTimeoutTest, ::testing::Values(0u, 0xFFFFFFFFu - 5000u));

TEST(ThreadTest, StopOnANeverStartedObjectDoesNothing) {
    CooperativeThread thread;
    EXPECT_TRUE(thread.Stop(kStopTimeoutMs));
    EXPECT_EQ(thread.stopRequests.load(), 0);
    EXPECT_FALSE(thread.HasThread());
}

TEST(ThreadTest, StartsAgainAfterStopWithANewThread) {
    ScaledClock clock;
    ScopedClock installed(clock);
    CooperativeThread thread;
    ASSERT_TRUE(thread.Start("CooperativeThread", 0));
    const std::uint32_t firstId = thread.ThreadId();
    EXPECT_FALSE(thread.Start("CooperativeThread", 0));  // a live thread is never replaced
    EXPECT_EQ(thread.ThreadId(), firstId);
    thread.Stop(kStopTimeoutMs);

    ASSERT_TRUE(thread.Start("CooperativeThread", 0));
    EXPECT_NE(thread.ThreadId(), 0u);
    EXPECT_NE(thread.ThreadId(), firstId);
    EXPECT_EQ(thread.running.load(), 1);
    thread.Stop(kStopTimeoutMs);
    EXPECT_EQ(thread.stopRequests.load(), 2);
}

TEST(ThreadTest, NameIsCutToSixtyThreeCharacters) {
    ScaledClock clock;
    ScopedClock installed(clock);
    CooperativeThread thread;
    ASSERT_TRUE(thread.Start(std::string(80, 'n').c_str(), 0));
    EXPECT_EQ(thread.Name(), std::string(63, 'n'));
    thread.Stop(kStopTimeoutMs);
    ASSERT_TRUE(thread.Start(nullptr, 0));
    EXPECT_EQ(thread.Name(), "");
}

// Records what reached its queue; OnThreadStart may refuse to run.
class QueueThread : public Thread {
public:
    explicit QueueThread(std::uint32_t startResult) : startResult_(startResult) {}
    ~QueueThread() override {
        Stop(kStopTimeoutMs);
        WaitForThreadEnd();
    }
    std::uint32_t OnThreadStart() override { return startResult_; }
    std::uint32_t Run() override {
        ran = true;
        for (;;) {
            if (WaitForInput(std::chrono::seconds(30)) == WaitResult::Timeout) return 1;
            ThreadMessage message;
            while (TakeMessage(message)) {
                if (message.message == kQuitMessage) return 0;
                received.push_back(message);
            }
        }
    }
    void RequestStop() override { PostToThread(kQuitMessage); }
    void OnThreadExit() override { exited = true; }

    std::atomic<bool> ran{false};
    std::atomic<bool> exited{false};
    std::vector<ThreadMessage> received;  // read by the test only after the thread ended

private:
    std::uint32_t startResult_;
};

TEST(ThreadTest, MessagesPostedRightAfterStartReachTheThreadInOrder) {
    QueueThread thread(0);
    ASSERT_TRUE(thread.Start("QueueThread", 0));
    EXPECT_TRUE(thread.PostToThread(0x8001, 1, 2));
    EXPECT_TRUE(thread.PostToThread(0x8002, 3, 4));
    thread.Stop(kStopTimeoutMs);
    thread.Start("QueueThread", 0);  // a fresh run starts with an empty queue
    thread.Stop(kStopTimeoutMs);

    ASSERT_EQ(thread.received.size(), 2u);
    EXPECT_EQ(thread.received[0].message, 0x8001u);
    EXPECT_EQ(thread.received[0].wParam, 1u);
    EXPECT_EQ(thread.received[0].lParam, 2);
    EXPECT_EQ(thread.received[1].message, 0x8002u);
    EXPECT_TRUE(thread.exited.load());
    EXPECT_FALSE(thread.PostToThread(0x8001));  // no thread any more
}

TEST(ThreadTest, RefusingOnThreadStartSkipsRunButStartSucceeds) {
    ScaledClock clock;
    ScopedClock installed(clock);
    QueueThread thread(1);
    EXPECT_TRUE(thread.Start("QueueThread", 0));
    thread.Stop(kStopTimeoutMs);
    EXPECT_FALSE(thread.ran.load());
    EXPECT_TRUE(thread.exited.load());
}

// Read-only data: a write through a pointer to it faults.
const unsigned char kReadOnlyBytes[64] = {1};

// While worker threads end, other threads take back freed small blocks and fill them with
// pointers into read-only data. A thread exit that still used storage freed before it (as a
// thread_local's destructor does on MinGW) then writes through such a pointer and crashes.
TEST(ThreadTest, ThreadsEndWithoutTouchingFreedMemoryWhileOthersAllocate) {
    ScaledClock clock;
    ScopedClock installed(clock);
    std::atomic<bool> done{false};
    std::vector<std::thread> allocators;
    for (int i = 0; i < 2; ++i) {
        allocators.emplace_back([&] {
            while (!done.load()) {
                void* blocks[16];
                for (void*& block : blocks) {
                    auto** words = static_cast<const void**>(std::malloc(4 * sizeof(void*)));
                    for (int w = 0; w < 4; ++w) words[w] = kReadOnlyBytes;
                    block = words;
                }
                for (void* block : blocks) std::free(block);
            }
        });
    }
    int delivered = 0;
    for (int run = 0; run < 50; ++run) {
        QueueThread thread(0);
        // Not ASSERT: returning early would leave the allocators running.
        EXPECT_TRUE(thread.Start("QueueThread", 0));
        thread.PostToThread(0x8001);
        thread.Stop(kStopTimeoutMs);
        delivered += static_cast<int>(thread.received.size());
    }
    done = true;
    for (auto& allocator : allocators) allocator.join();
    EXPECT_EQ(delivered, 50);
}

}  // namespace
}  // namespace corvale
