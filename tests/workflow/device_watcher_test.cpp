#include "workflow/device_watcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/hid/corvale_identity.h"
#include "tests/support/scaled_clock.h"
#include "virtual/bus/virtual_hid_bus.h"
#include "link/hid/default_hid_backend.h"

namespace corvale {
namespace {

using test_support::ScaledClock;
using test_support::ScopedClock;
using virt::VirtualDevice;
using virt::VirtualDeviceConfig;
using virt::VirtualHidBus;

constexpr std::chrono::seconds kDeadline{20};

// Collects the states a watcher reports, on its thread; with a clock, also the length of the
// wait that ended before each report.
class StateRecorder {
public:
    explicit StateRecorder(ScaledClock* clock = nullptr) : clock_(clock) {}
    static void Callback(int state, void* context) { static_cast<StateRecorder*>(context)->Add(state); }

    void Add(int state) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            states_.push_back(state);
            if (clock_) waitsBefore_.push_back(clock_->WaitRequests().back());
        }
        changed_.notify_all();
    }
    bool WaitForCount(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kDeadline, [&] { return states_.size() >= count; });
    }
    std::vector<int> States() {
        std::lock_guard<std::mutex> lock(mutex_);
        return states_;
    }
    std::vector<std::uint32_t> WaitsBefore() {
        std::lock_guard<std::mutex> lock(mutex_);
        return waitsBefore_;
    }

private:
    ScaledClock* const clock_;
    std::vector<std::uint32_t> waitsBefore_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> states_;
};

VirtualDeviceConfig WithProduct(std::uint16_t productId) {
    VirtualDeviceConfig config;
    config.productId = productId;
    return config;
}

class DeviceWatcherTest : public ::testing::Test {
protected:
    DeviceWatcherTest() : installed_(clock) { InstallHidBackend(&bus); }
    ~DeviceWatcherTest() override {
        watcher.StopWatching();
        InstallHidBackend(nullptr);
    }

    VirtualDevice& Add(std::uint16_t productId) { return bus.AddDevice(WithProduct(productId), nullptr); }
    // Lets the watcher poll `polls` more times.
    void LetPoll(std::size_t polls) {
        ASSERT_TRUE(clock.WaitForWaitRequests(clock.WaitRequestCount() + polls, kDeadline));
    }

    ScaledClock clock;
    ScopedClock installed_;
    VirtualHidBus bus;
    StateRecorder recorder;
    CDeviceWatcher watcher;
};

struct FirstPollCase {
    const char* name;
    std::vector<std::uint16_t> productIds;
    DeviceState expected;

    friend void PrintTo(const FirstPollCase& c, std::ostream* os) { *os << c.name; }
};

class FirstPollTest : public DeviceWatcherTest, public ::testing::WithParamInterface<FirstPollCase> {};

TEST_P(FirstPollTest, ReportsThePresentState) {
    for (std::uint16_t productId : GetParam().productIds) Add(productId);
    ASSERT_TRUE(watcher.StartWatching(&StateRecorder::Callback, &recorder));
    ASSERT_TRUE(recorder.WaitForCount(1));
    LetPoll(CDeviceWatcher::kQuickPollsAfterChange + 3);
    EXPECT_EQ(recorder.States(), std::vector<int>{GetParam().expected});  // later polls: no change, no callback
    EXPECT_EQ(currentDeviceState.load(), GetParam().expected);
    // Nothing reports the bus's changes: every poll stays at the short interval.
    for (std::uint32_t wait : clock.WaitRequests()) EXPECT_EQ(wait, CDeviceWatcher::kPollIntervalMs);
}

INSTANTIATE_TEST_SUITE_P(
    Buses, FirstPollTest,
    ::testing::Values(FirstPollCase{"NoDevice", {}, kDeviceAbsent},
                      FirstPollCase{"Normal", {kProductIdNormal}, kDeviceNormal},
                      FirstPollCase{"NormalAltOnly", {kProductIdNormalAlt}, kDeviceNormal},
                      FirstPollCase{"UpdateMode", {kProductIdUpdate}, kDeviceUpdate},
                      // Two Corvales: neither can be told to be the one.
                      FirstPollCase{"UpdateAndNormalAreTwoDevices", {kProductIdUpdate, kProductIdNormal}, kDeviceSeveral},
                      FirstPollCase{"OtherProductOnly", {0x4023}, kDeviceAbsent}),
    [](const ::testing::TestParamInfo<FirstPollCase>& info) { return info.param.name; });

TEST_F(DeviceWatcherTest, ADirectModeChangeIsReportedAsAbsentFirst) {
    VirtualDevice& device = Add(kProductIdNormal);
    ASSERT_TRUE(watcher.StartWatching(&StateRecorder::Callback, &recorder));
    ASSERT_TRUE(recorder.WaitForCount(1));

    device.Reenumerate(kProductIdUpdate);
    ASSERT_TRUE(recorder.WaitForCount(3));
    device.Reenumerate(kProductIdNormal);
    ASSERT_TRUE(recorder.WaitForCount(5));
    device.Unplug();
    ASSERT_TRUE(recorder.WaitForCount(6));
    device.Plug();
    ASSERT_TRUE(recorder.WaitForCount(7));
    LetPoll(3);

    EXPECT_EQ(recorder.States(), (std::vector<int>{1, 0, 2, 0, 1, 0, 1}));
    EXPECT_EQ(currentDeviceState.load(), kDeviceNormal);
}

TEST_F(DeviceWatcherTest, StopWhileWaitingEndsAtOnceAndResetsTheSharedState) {
    VirtualDevice& device = Add(kProductIdNormal);
    ASSERT_TRUE(watcher.StartWatching(&StateRecorder::Callback, &recorder));
    ASSERT_TRUE(recorder.WaitForCount(1));
    {
        // Stop polls every 100 ms of real time for up to 20 s, while the watcher's next wait
        // between two polls lasts 200 s: only the quit message can end it before the time-out.
        ScaledClock longWaits(0, 1000, 1000000);
        ScopedClock installed(longWaits);
        ASSERT_TRUE(longWaits.WaitForWaitRequests(1, kDeadline));

        watcher.StopWatching();
        EXPECT_LT(longWaits.SleepCount(100), kStopTimeoutMs / 100) << "Stop ran into its time-out";
        EXPECT_FALSE(watcher.HasThread());
        EXPECT_EQ(currentDeviceState.load(), kDeviceAbsent);
    }

    // A stopped watcher neither polls nor reports, however long it is given.
    device.Unplug();
    EXPECT_FALSE(clock.WaitForWaitRequests(clock.WaitRequestCount() + 1, std::chrono::milliseconds(100)));
    EXPECT_EQ(recorder.States(), std::vector<int>{1});

    // Stopped, it can be started again and reports from scratch.
    device.Plug();
    StateRecorder second;
    ASSERT_TRUE(watcher.StartWatching(&StateRecorder::Callback, &second));
    ASSERT_TRUE(second.WaitForCount(1));
    EXPECT_EQ(second.States(), std::vector<int>{1});
    watcher.StopWatching();  // before this test's recorder and clock go away
}

TEST_F(DeviceWatcherTest, ASecondStartFailsAndChangesNothing) {
    VirtualDevice& device = Add(kProductIdNormal);
    ASSERT_TRUE(watcher.StartWatching(&StateRecorder::Callback, &recorder));
    ASSERT_TRUE(recorder.WaitForCount(1));
    const std::uint32_t threadId = watcher.ThreadId();

    StateRecorder intruder;
    EXPECT_FALSE(watcher.StartWatching(&StateRecorder::Callback, &intruder));
    EXPECT_EQ(currentDeviceState.load(), kDeviceNormal);
    EXPECT_EQ(watcher.ThreadId(), threadId);

    device.Unplug();
    ASSERT_TRUE(recorder.WaitForCount(2));
    EXPECT_EQ(recorder.States(), (std::vector<int>{1, 0}));
    EXPECT_TRUE(intruder.States().empty());
}

// Counts the calls that reach the platform, per interface path.
class CountingBackend final : public HidBackend {
public:
    explicit CountingBackend(HidBackend& inner) : inner_(inner) {}
    bool Enumerate(std::vector<std::string>& paths) override {
        ++enumerations;
        return inner_.Enumerate(paths);
    }
    bool Identify(const std::string& path, HidInterfaceInfo& ids) override {
        ++identified[path];
        return inner_.Identify(path, ids);
    }
    std::unique_ptr<HidDevice> Open(const std::string& path, HidOpenError* error = nullptr) override {
        ++opened[path];
        return inner_.Open(path, error);
    }

    int enumerations = 0;
    std::map<std::string, int> identified;
    std::map<std::string, int> opened;

private:
    HidBackend& inner_;
};

TEST(DeviceWatcherProbe, EachPollEnumeratesOnceAndOpensNoOtherDeviceAgain) {
    VirtualHidBus bus;
    VirtualDeviceConfig keyboard;
    keyboard.vendorId = 0x046D;
    keyboard.productId = 0xC31C;
    bus.AddDevice(keyboard, nullptr);
    // The Corvale's vendor and product, but reports the updater cannot use.
    VirtualDeviceConfig narrow = WithProduct(kProductIdNormal);
    narrow.inputReportLength = narrow.outputReportLength = 9;
    bus.AddDevice(narrow, nullptr);
    bus.AddDevice(WithProduct(kProductIdUpdate), nullptr);
    std::vector<std::string> paths;
    ASSERT_TRUE(bus.Enumerate(paths));
    ASSERT_EQ(paths.size(), 3u);

    CountingBackend counting(bus);
    CDeviceWatcher watcher(&counting);
    for (int poll = 0; poll < 3; ++poll) EXPECT_EQ(watcher.Probe(), kDeviceUpdate) << poll;

    // Identified, never opened: the unusable interface once, the usable one at every poll.
    EXPECT_EQ(counting.enumerations, 3);
    EXPECT_EQ(counting.identified[paths[0]], 1);
    EXPECT_EQ(counting.identified[paths[1]], 1);
    EXPECT_EQ(counting.identified[paths[2]], 3);
    EXPECT_TRUE(counting.opened.empty());
}

// An interface with the Corvale's IDs and report lengths on a standard page (a consumer-control
// collection) is not one to use: alone it is no Corvale, beside a vendor collection no second one.
TEST(DeviceWatcherProbe, OnlyTheVendorCollectionOfACompositeDeviceCounts) {
    VirtualHidBus bus;
    VirtualDeviceConfig consumer = WithProduct(kProductIdNormal);
    consumer.usagePage = 0x000C;
    consumer.location = "9-1.2";
    bus.AddDevice(consumer, nullptr);
    CountingBackend counting(bus);
    CDeviceWatcher watcher(&counting);
    EXPECT_EQ(watcher.Probe(), kDeviceAbsent);
    VirtualDeviceConfig vendor = WithProduct(kProductIdNormal);
    vendor.location = "9-1.3";
    bus.AddDevice(vendor, nullptr);
    EXPECT_EQ(watcher.Probe(), kDeviceNormal);
    EXPECT_TRUE(counting.opened.empty());
}

TEST(DeviceWatcherPollNow, PollsAtOnceWithoutWaitingForTheInterval) {
    // A poll interval of 200 s: every state within the deadline comes from PollNow. The
    // watcher is given its bus and clock; the process-wide ones are not touched.
    ScaledClock clock(0, 10, 1000000);
    VirtualHidBus bus;
    StateRecorder recorder;
    CDeviceWatcher watcher(&bus, &clock);
    ASSERT_TRUE(watcher.StartWatching(&StateRecorder::Callback, &recorder));
    watcher.PollNow();
    ASSERT_TRUE(recorder.WaitForCount(1));
    bus.AddDevice(WithProduct(kProductIdNormal), nullptr);
    watcher.PollNow();
    ASSERT_TRUE(recorder.WaitForCount(2));
    EXPECT_EQ(recorder.States(), (std::vector<int>{kDeviceAbsent, kDeviceNormal}));
    watcher.StopWatching();
    // Every poll's wait went through the given clock.
    const std::vector<std::uint32_t> waits = clock.WaitRequests();
    ASSERT_GE(waits.size(), 2u);
    EXPECT_EQ(waits.front(), CDeviceWatcher::kPollIntervalMs);
}

// The virtual bus, with its arrivals and removals announced when the test says so, as a
// platform's notifications would announce them.
class AnnouncingBus final : public HidBackend {
public:
    bool Enumerate(std::vector<std::string>& paths) override { return bus.Enumerate(paths); }
    bool Identify(const std::string& path, HidInterfaceInfo& ids) override { return bus.Identify(path, ids); }
    std::unique_ptr<HidDevice> Open(const std::string& path, HidOpenError* error = nullptr) override {
        return bus.Open(path, error);
    }
    std::unique_ptr<HidChangeWatch> WatchChanges(std::function<void()> changed) override {
        std::lock_guard<std::mutex> lock(mutex_);
        changed_ = std::move(changed);
        return std::make_unique<Watch>(*this);
    }

    void Announce() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (changed_) changed_();
    }
    bool Watched() {
        std::lock_guard<std::mutex> lock(mutex_);
        return changed_ != nullptr;
    }

    VirtualHidBus bus;

private:
    struct Watch final : HidChangeWatch {
        explicit Watch(AnnouncingBus& owner) : owner_(owner) {}
        ~Watch() override {
            std::lock_guard<std::mutex> lock(owner_.mutex_);
            owner_.changed_ = nullptr;
        }
        AnnouncingBus& owner_;
    };

    std::mutex mutex_;
    std::function<void()> changed_;
};

// Who reports the changes: the backend's change watch, or an owner (a window) through PollNow.
struct ChangeSource {
    const char* name;
    bool owner;

    friend void PrintTo(const ChangeSource& c, std::ostream* os) { *os << c.name; }
};

// Waits of up to 200 ms pass at 10 us a millisecond; the 1.8 s beyond take half an hour, so a
// state reported within the deadline never came from a poll at the safety net.
ScaledClock::WaitScale SafetyNetNeverEnds() { return {10, CDeviceWatcher::kPollIntervalMs, 1000000}; }

class NotifiedWatcherTest : public ::testing::TestWithParam<ChangeSource> {
protected:
    explicit NotifiedWatcherTest(ScaledClock::WaitScale scale = SafetyNetNeverEnds()) : clock(0, 10, scale) {}
    ~NotifiedWatcherTest() override { watcher.StopWatching(); }

    void Start() {
        if (GetParam().owner) watcher.SetChangesReportedByOwner(true);
        ASSERT_TRUE(watcher.StartWatching(&StateRecorder::Callback, &recorder));
        // An owner that is told of changes needs no second source.
        EXPECT_EQ(backend.Watched(), !GetParam().owner);
        ASSERT_TRUE(recorder.WaitForCount(1));
        // The first look, the quick polls after it, then the safety net.
        ASSERT_TRUE(clock.WaitForWaitRequests(kSettled.size(), kDeadline));
        std::vector<std::uint32_t> waits = clock.WaitRequests();
        waits.resize(kSettled.size());
        ASSERT_EQ(waits, kSettled);
    }
    void Announce() {
        if (GetParam().owner) {
            watcher.PollNow();
        } else {
            backend.Announce();
        }
    }

    static inline const std::vector<std::uint32_t> kSettled = [] {
        std::vector<std::uint32_t> waits(1 + CDeviceWatcher::kQuickPollsAfterChange, CDeviceWatcher::kPollIntervalMs);
        waits.push_back(CDeviceWatcher::kSafetyNetIntervalMs);
        return waits;
    }();

    ScaledClock clock;
    AnnouncingBus backend;
    StateRecorder recorder{&clock};
    CDeviceWatcher watcher{&backend, &clock};
};

INSTANTIATE_TEST_SUITE_P(Sources, NotifiedWatcherTest,
                         ::testing::Values(ChangeSource{"BackendWatch", false}, ChangeSource{"Owner", true}),
                         [](const ::testing::TestParamInfo<ChangeSource>& info) { return info.param.name; });

TEST_P(NotifiedWatcherTest, AnAnnouncedChangeIsLookedAtAtOnceAndFollowedAtTheShortInterval) {
    Start();
    VirtualDevice& device = backend.bus.AddDevice(WithProduct(kProductIdNormal), nullptr);
    Announce();
    ASSERT_TRUE(recorder.WaitForCount(2));
    // Straight into the other mode: absent at the announcement's look, the new mode at the
    // next poll, which has to be a short one.
    device.Reenumerate(kProductIdUpdate);
    Announce();
    ASSERT_TRUE(recorder.WaitForCount(4));

    EXPECT_EQ(recorder.States(), (std::vector<int>{kDeviceAbsent, kDeviceNormal, kDeviceAbsent, kDeviceUpdate}));
    const std::vector<std::uint32_t> waits = recorder.WaitsBefore();
    EXPECT_EQ(waits[1], CDeviceWatcher::kSafetyNetIntervalMs) << "the arrival was not looked at during the long wait";
    EXPECT_EQ(waits[3], CDeviceWatcher::kPollIntervalMs);
}

TEST_P(NotifiedWatcherTest, ReportAgainBringsThePollForward) {
    Start();
    watcher.ReportAgain();
    ASSERT_TRUE(recorder.WaitForCount(2));
    EXPECT_EQ(recorder.States(), (std::vector<int>{kDeviceAbsent, kDeviceAbsent}));
    EXPECT_EQ(recorder.WaitsBefore()[1], CDeviceWatcher::kPollIntervalMs);
}

// The safety net passes in 20 ms here.
class UnannouncedChangeTest : public NotifiedWatcherTest {
protected:
    UnannouncedChangeTest() : NotifiedWatcherTest(ScaledClock::WaitScale{}) {}
};

INSTANTIATE_TEST_SUITE_P(Sources, UnannouncedChangeTest,
                         ::testing::Values(ChangeSource{"BackendWatch", false}, ChangeSource{"Owner", true}),
                         [](const ::testing::TestParamInfo<ChangeSource>& info) { return info.param.name; });

TEST_P(UnannouncedChangeTest, IsFoundAtTheSafetyNet) {
    Start();
    backend.bus.AddDevice(WithProduct(kProductIdNormal), nullptr);
    ASSERT_TRUE(recorder.WaitForCount(2));
    EXPECT_EQ(recorder.States(), (std::vector<int>{kDeviceAbsent, kDeviceNormal}));
    EXPECT_EQ(recorder.WaitsBefore()[1], CDeviceWatcher::kSafetyNetIntervalMs);
}

}  // namespace
}  // namespace corvale
