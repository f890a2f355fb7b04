#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection/device_comm_app.h"
#include "link/hid/hid_port_linux.h"
#include "tests/support/served_corvale.h"
#include "virtual/hidraw/served_hid_device.h"
#include "workflow/device_watcher.h"

// The watcher against served Corvales while the connection's write is stalled: the device
// takes no reports, so the write lasts until the USB core gives up after 5 s. On the kernel's
// node that write holds hidraw's lock all the while, and every open and close of the node
// waits for it; the watcher must still tell of a change on time.
namespace corvale {
namespace {

using namespace std::chrono_literals;
using virt::ServedHidDevice;
using virt::ServedWait;

// Well below the stalled write's 5 s, well above the watcher's 200 ms polls. Not scaled for
// sanitizers: scaled, it would pass the 5 s and show nothing.
constexpr auto kOnTime = 1500ms;
constexpr auto kEventDeadline = 10s;

// The watcher's reports, in order, for a test that waits for the next one.
class StateLog {
public:
    static void Record(int state, void* context) {
        auto* self = static_cast<StateLog*>(context);
        {
            std::lock_guard lock(self->mutex_);
            self->states_.push_back(state);
        }
        self->changed_.notify_all();
    }

    std::size_t Count() {
        std::lock_guard lock(mutex_);
        return states_.size();
    }
    // Waits until a report after the first `seen` ones is `state`; false at the deadline.
    bool WaitFor(DeviceState state, std::size_t seen, std::chrono::milliseconds deadline) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] {
            for (std::size_t i = seen; i < states_.size(); ++i) {
                if (states_[i] == state) return true;
            }
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DeviceState> states_;
};

enum class Change {
    SecondCorvaleArrives,  // the watcher must report kDeviceSeveral
    ReportAgainAsked,      // the owner could not use the device: the state once more
};

struct StallCase {
    const char* name;
    Change change;
    DeviceState expected;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class HidrawWatcherDuringAStalledWrite : public testing::TestWithParam<StallCase> {
protected:
    void SetUp() override {
        corvale_ = ServedHidDevice::Start({}, test_support::ServedCorvale());
        ASSERT_NE(corvale_, nullptr);
        ASSERT_TRUE(watcher_.StartWatching(&StateLog::Record, &log_));
        ASSERT_TRUE(log_.WaitFor(kDeviceNormal, 0, kEventDeadline));
        ASSERT_TRUE(connection_.Open(kDeviceNormal));
    }
    void TearDown() override {
        if (corvale_) corvale_->SetWritesTaken(true);
        if (command_.valid()) {
            EXPECT_EQ(command_.wait_for(kEventDeadline), std::future_status::ready);
        }
        watcher_.StopWatching();
        connection_.Close();
    }

    // A command whose request the device does not take: its write stays held.
    void StallTheConnection() {
        ASSERT_TRUE(corvale_->SetWritesTaken(false));
        command_ = std::async(std::launch::async, [this] {
            CommandScope scope(connection_);
            return scope.Execute(Command::kReadMode);
        });
        ASSERT_TRUE(corvale_->WaitFor(ServedWait::WriteWaiters, 1, kEventDeadline));
    }

    std::unique_ptr<ServedHidDevice> corvale_;
    std::unique_ptr<ServedHidDevice> second_;
    StateLog log_;
    CDeviceWatcher watcher_{&PlatformHidBackend()};
    CDeviceCommApp connection_{&PlatformHidBackend()};
    std::future<int> command_;
};

TEST_P(HidrawWatcherDuringAStalledWrite, TheWatcherReportsOnTime) {
    StallTheConnection();
    const std::size_t seen = log_.Count();
    switch (GetParam().change) {
    case Change::SecondCorvaleArrives:
        second_ = ServedHidDevice::Start({}, test_support::ServedCorvale());
        ASSERT_NE(second_, nullptr);
        break;
    case Change::ReportAgainAsked: watcher_.ReportAgain(); break;
    }
    EXPECT_TRUE(log_.WaitFor(GetParam().expected, seen, kOnTime));
    EXPECT_EQ(command_.wait_for(0ms), std::future_status::timeout) << "the write did not stall throughout";
}

INSTANTIATE_TEST_SUITE_P(Changes, HidrawWatcherDuringAStalledWrite,
                         testing::Values(StallCase{"SecondCorvaleArrives", Change::SecondCorvaleArrives, kDeviceSeveral},
                                         StallCase{"ReportAgainAsked", Change::ReportAgainAsked, kDeviceNormal}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvale
