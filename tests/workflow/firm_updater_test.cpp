/*
 * Runs the firmware updater against a virtual device on a virtual bus, under a scaled clock, and
 * checks the result it posts, the requests the device received, the sleeps it took and the
 * progress it reported. A test attaches the device and builds the images, may then plan faults,
 * and calls RunUpdate, which blocks until the update thread has posted its result. Progress
 * arrives on that thread through a static callback and is collected under a mutex for the test to
 * read. The device is attached first because the helper also waits for its state to be handled. A
 * last test checks the percentage rule by itself.
 */
#include "workflow/firm_updater.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <mutex>
#include <vector>

#include "base/result_codes.h"
#include "tests/support/scaled_clock.h"
#include "tests/workflow/connection_owner.h"
#include "tests/support/message_recorder.h"
#include "tools/image_maker.h"
#include "tests/support/corvale_on_bus.h"
#include "virtual/corvale/virtual_corvale.h"
#include "workflow/progress_percent.h"
#include "commands/typed_commands.h"
#include "workflow/version_rules.h"
#include "workflow/update_messages.h"

namespace corvale {
namespace {

using test_support::ConnectionOwner;
using test_support::MessageRecorder;
using test_support::ScaledClock;
using test_support::ScopedClock;
using virt::FaultPlan;
using virt::FaultRule;
using virt::RequestPhase;
using virt::VirtualCorvale;
using virt::VirtualCorvaleConfig;

// Mode switches are counted and faulted by their argument: 0 asks for update mode, 1 for the
// return to normal mode.
constexpr std::uint16_t kModeSwitchCode = 0x0001;
constexpr std::uint16_t kTransferStartCode = 0x0900;

// One call of the progress callback. `value` starts again for each image: 1 to 20 is the waiting
// before image 0, 21 to 100 the writing of an image. `image` counts from 0, and `percent` is the
// overall figure worked out from both.
struct ProgressPoint {
    int value;
    std::uint32_t image;
    unsigned percent;
};

class UpdateSequenceTest : public ::testing::Test {
protected:
    // Waits for the state the config should lead to, so that an update never starts before the
    // owner has dealt with the device. An unattached device counts as absent whatever its
    // startMode. A failed ASSERT here leaves only this helper, not the calling test.
    void AddCorvale(VirtualCorvaleConfig config = {}) {
        corvale = &onBus.Add(config);
        ASSERT_TRUE(owner.StartWatching());
        const DeviceState expected = !config.startAttached                          ? kDeviceAbsent
                                     : config.startMode == virt::DeviceMode::Update ? kDeviceUpdate
                                                                                    : kDeviceNormal;
        ASSERT_TRUE(owner.WaitUntilHandled(expected));
    }

    // Small scrambled images of slots 1, 2 and 3 (versions 3.14, 3.15, 3.16), the first `count`.
    void UseImages(std::size_t count) {
        // Both tables have three entries, so `count` may be at most 3.
        const ImageKind kinds[] = {kImageUamc, kImageFwup, kImageFqi};
        const char* versions[] = {"3.14", "3.15", "3.16"};
        images.clear();
        for (std::size_t i = 0; i < count; ++i) {
            maker::ImageSpec spec;
            spec.kind = kinds[i];
            spec.size = 9000;
            spec.versionText = versions[i];
            spec.seed = static_cast<std::uint32_t>(i + 1);
            images.push_back(maker::MakeImage(spec));
        }
    }

    // Runs one whole update and returns the result code carried by its done message. The job
    // points into `images`, which stays untouched until the update has ended.
    int RunUpdate() {
        UpdateJob job;
        for (std::size_t i = 0; i < images.size(); ++i) {
            job.images[i] = {images[i].data(), static_cast<std::uint32_t>(images[i].size()), &Progress, this};
        }
        job.imageCount = static_cast<std::uint32_t>(images.size());
        job.notifyWindow = &window;
        job.doneMessage = WM_UPDATE_DONE;
        // Connection and job are set before Start, since the new thread works from them.
        updater.commApp = &connection;
        updater.job = job;
        EXPECT_TRUE(updater.Start("CFirmUpdater", 0));
        EXPECT_TRUE(window.WaitFor(WM_UPDATE_DONE));
        updater.Release();
        const auto done = window.Only(WM_UPDATE_DONE);
        EXPECT_EQ(done.size(), 1u);
        // A missing message has already failed the size check; the test for empty keeps front()
        // from being called on an empty vector, which is undefined.
        return done.empty() ? 1 : done.front().Signed();
    }

    // Called on the update thread, with the fixture as its context. A planned failure is thrown
    // before the lock is taken and before anything is stored, so the failing value is not among
    // the recorded points.
    static void Progress(int value, std::uint32_t, void* context) {
        auto* self = static_cast<UpdateSequenceTest*>(context);
        if (self->failWhen && self->failWhen(value)) throw std::bad_alloc();
        const std::uint32_t image = self->updater.currentImage.load();
        const std::uint32_t total = self->updater.imageTotal.load();
        std::lock_guard<std::mutex> lock(self->progressMutex);
        self->progress.push_back({value, image, OverallPercent(value, image, total)});
    }

    // Returns a copy made under the lock, so a test can walk through it without holding the mutex.
    std::vector<ProgressPoint> ProgressPoints() {
        std::lock_guard<std::mutex> lock(progressMutex);
        return progress;
    }

    // Reads one version from the device; its text starts at byte 4 of the reply. A failed command
    // gives kUnreadVersion, so it shows up as a mismatch in the comparison.
    std::wstring DeviceVersion(std::uint8_t selector) {
        CommandScope scope(connection);
        scope.params() = CommandParams{};
        scope.params().argument() = selector;
        if (scope.Execute(11) != kOk) return kUnreadVersion;
        return DeviceVersionText(scope.params().bytes + 4);
    }

    // Sleeps at 100 us per virtual ms; time-outs and device delays at 250 us, so the device's
    // replies, slowed down by a sanitizer, still come well within them.
    ScaledClock clock{0, 100, 250};
    // Members are destroyed in reverse order, so this clock stays installed until the bus, the
    // connection and the updater below are gone.
    ScopedClock installed{clock};
    test_support::CorvaleOnBus onBus;
    VirtualCorvale* corvale = nullptr;
    CDeviceCommApp connection;
    ConnectionOwner owner{connection};
    MessageRecorder window;
    std::mutex progressMutex;
    std::vector<ProgressPoint> progress;
    std::vector<std::vector<std::uint8_t>> images;
    // The progress callback fails (as an allocation does) at the first value this accepts.
    std::function<bool(int)> failWhen;
    // Declared last and so destroyed first, while the window, images and connection it was given
    // still exist.
    CFirmUpdater updater;
};

TEST_F(UpdateSequenceTest, FullPathWithTwoImagesSwitchesWaitsWritesBothAndSwitchesBack) {
    AddCorvale();
    UseImages(2);

    EXPECT_EQ(RunUpdate(), kOk);

    EXPECT_EQ(corvale->ModeSwitchCount(0), 1);
    EXPECT_EQ(corvale->ModeSwitchCount(1), 1);
    EXPECT_EQ(corvale->RequestCount(kTransferStartCode), 2);
    EXPECT_EQ(clock.SleepCount(CFirmUpdater::kProgressStepMs), 20u);
    EXPECT_GE(clock.SleepCount(CFirmUpdater::kPollIntervalMs), 1u);  // the device took time to come back
    EXPECT_TRUE(corvale->Violations().empty()) << corvale->Violations().front();

    // Waiting progress 1-20 (0 to 10 percent), then image 0 (10 to 50), then image 1 (60 to 100).
    const std::vector<ProgressPoint> points = ProgressPoints();
    // More than the 20 waiting points and one per image; it also guards the fixed indexes below.
    ASSERT_GT(points.size(), 22u);
    for (int value = 1; value <= 20; ++value) {
        EXPECT_EQ(points[value - 1].value, value);
        // With two images the waiting counts half and is rounded down: value 7 gives 7 / 2 = 3.
        EXPECT_EQ(points[value - 1].percent, static_cast<unsigned>(value / 2));
    }
    std::uint32_t lastImage = 0;
    unsigned lastPercent = 0;
    for (std::size_t i = 20; i < points.size(); ++i) {
        EXPECT_GE(points[i].image, lastImage);
        EXPECT_GE(points[i].percent, lastPercent);
        lastImage = points[i].image;
        lastPercent = points[i].percent;
    }
    EXPECT_EQ(points[20].percent, 10u);     // 21 of image 0
    EXPECT_EQ(points.back().percent, 100u);  // 100 of image 1
    auto firstOfImage1 = std::find_if(points.begin(), points.end(), [](const ProgressPoint& p) { return p.image == 1; });
    ASSERT_NE(firstOfImage1, points.end());
    // Value 21 of image 1 is (100 + 21) / 2 = 60. The point before it is value 100 of image 0, 100
    // / 2 = 50; it exists because the waiting points belong to image 0.
    EXPECT_EQ(firstOfImage1->percent, 60u);
    EXPECT_EQ((firstOfImage1 - 1)->percent, 50u);

    // The device comes back in normal mode carrying the package's versions.
    ASSERT_TRUE(owner.WaitUntilHandled(kDeviceNormal));
    EXPECT_EQ(DeviceVersion(kVersionSelectors[1]), L"3.14");
    EXPECT_EQ(DeviceVersion(kVersionSelectors[2]), L"3.15");
    const std::vector<DeviceState> handled = owner.Handled();
    // Normal, absent, update, absent, normal: the device leaves the bus once for each switch.
    EXPECT_EQ(handled, (std::vector<DeviceState>{1, 0, 2, 0, 1}));
}

TEST_F(UpdateSequenceTest, ModeSwitchRefusedFourTimesPostsTheFourthResult) {
    AddCorvale();
    UseImages(2);
    // Neither rule names an argument, so a switch back would be refused too; the counts below show
    // that none is asked for, as update mode was never reached.
    corvale->SetFaultPlan(FaultPlan{}
                              .Add(FaultRule::Status(0x01).OnCode(kModeSwitchCode).Always())
                              .Add(FaultRule::StayInMode().OnCode(kModeSwitchCode).Always()));

    EXPECT_EQ(RunUpdate(), kBadStatus);

    EXPECT_EQ(corvale->ModeSwitchCount(0), 4);
    EXPECT_EQ(corvale->ModeSwitchCount(1), 0);
    EXPECT_TRUE(ProgressPoints().empty());
    EXPECT_EQ(clock.SleepCount(CFirmUpdater::kProgressStepMs), 0u);
}

TEST_F(UpdateSequenceTest, DeviceThatNeverReturnsGivesUpAfter601Sleeps) {
    AddCorvale();
    UseImages(2);
    // The switch is accepted but the device stays away, so there is a single request, unlike the
    // four after a refusal. Without a device in update mode there is no switch back either.
    corvale->SetFaultPlan(FaultPlan{}.Add(FaultRule::NoReturn().OnCode(kModeSwitchCode).OnArgument(0)));

    EXPECT_EQ(RunUpdate(), kNoUpdateMode);

    EXPECT_EQ(clock.SleepCount(CFirmUpdater::kPollIntervalMs), 601u);
    EXPECT_EQ(corvale->ModeSwitchCount(0), 1);
    EXPECT_EQ(corvale->ModeSwitchCount(1), 0);
    EXPECT_EQ(corvale->RequestCount(kTransferStartCode), 0);
    EXPECT_TRUE(ProgressPoints().empty());
}

// An exception on the update thread (here from a progress post that finds no memory) ends
// the update as a failure of the updater itself, and the device in update mode is asked back
// to normal mode; the process goes on.
class UpdaterExceptionTest : public UpdateSequenceTest, public ::testing::WithParamInterface<int> {};

TEST_P(UpdaterExceptionTest, EndsTheUpdateAfterTheSwitchBack) {
    const int failAt = GetParam();
    VirtualCorvaleConfig config;
    config.startMode = virt::DeviceMode::Update;
    AddCorvale(config);
    UseImages(1);
    // Accepts every value from failAt on, so a later report would fail as well. It is set before
    // the update thread starts and needs no lock.
    failWhen = [failAt](int value) { return value >= failAt; };

    EXPECT_EQ(RunUpdate(), kUnexpectedFailure);
    // Waiting progress runs 1 to 20; the image's own from 21.
    EXPECT_EQ(corvale->RequestCount(kTransferStartCode), failAt > 21 ? 1 : 0);
    EXPECT_EQ(corvale->ModeSwitchCount(1), 1);
}

// 5 falls within the waiting, before any transfer; 22 comes after the image's first value, when
// its start request has already been sent.
INSTANTIATE_TEST_SUITE_P(WhileWaitingAndWhileWriting, UpdaterExceptionTest, ::testing::Values(5, 22));

TEST_F(UpdateSequenceTest, DeviceAlreadyInUpdateModeIsNotSwitchedButSwitchedBack) {
    VirtualCorvaleConfig config;
    config.startMode = virt::DeviceMode::Update;
    AddCorvale(config);
    UseImages(1);

    EXPECT_EQ(RunUpdate(), kOk);

    EXPECT_EQ(corvale->ModeSwitchCount(0), 0);
    EXPECT_EQ(corvale->ModeSwitchCount(1), 1);
    EXPECT_EQ(corvale->RequestCount(kTransferStartCode), 1);
    EXPECT_EQ(clock.SleepCount(CFirmUpdater::kProgressStepMs), 20u);
    EXPECT_EQ(clock.SleepCount(CFirmUpdater::kPollIntervalMs), 0u);
    // With one image the bar moves 1-20 while waiting, then 21-100.
    const std::vector<ProgressPoint> points = ProgressPoints();
    // With a single image the percentage equals the value, so index 19 holds 20 and index 20 holds
    // 21.
    ASSERT_GT(points.size(), 20u);
    EXPECT_EQ(points[19].percent, 20u);
    EXPECT_EQ(points[20].percent, 21u);
    EXPECT_EQ(points.back().percent, 100u);
}

TEST_F(UpdateSequenceTest, NoDeviceShowsTheWaitingProgressThenGivesUpAfter26Sleeps) {
    VirtualCorvaleConfig config;
    config.startAttached = false;
    AddCorvale(config);
    UseImages(1);

    EXPECT_EQ(RunUpdate(), kNoUpdateMode);

    // All 20 waiting steps are shown before the polling for a device begins, and the limit here is
    // 26 polls, against 601 after an accepted switch.
    EXPECT_EQ(clock.SleepCount(CFirmUpdater::kProgressStepMs), 20u);
    EXPECT_EQ(clock.SleepCount(CFirmUpdater::kPollIntervalMs), 26u);
    EXPECT_EQ(ProgressPoints().size(), 20u);
}

TEST_F(UpdateSequenceTest, FailedSecondOfThreeImagesStopsTheWritesButSwitchesBack) {
    AddCorvale();
    UseImages(3);
    // Every start request from the second on is answered with a wrong code.
    corvale->SetFaultPlan(FaultPlan{}.Add(FaultRule::Code(0x0999).InPhase(RequestPhase::Start).From(2)));

    EXPECT_EQ(RunUpdate(), kTransferRefused);

    EXPECT_EQ(corvale->ModeSwitchCount(1), 1);
    for (const ProgressPoint& point : ProgressPoints()) EXPECT_LT(point.image, 2u);
    ASSERT_TRUE(owner.WaitUntilHandled(kDeviceNormal));
    // The first image stays written although the update as a whole failed.
    EXPECT_EQ(DeviceVersion(kVersionSelectors[1]), L"3.14");
    EXPECT_EQ(DeviceVersion(kVersionSelectors[3]), L"3.12");  // the third image was never sent
}

// The rule is (image * 100 + value) / total, rounded down: value 21 of image 2 out of 3 gives 221
// / 3 = 73.
TEST(OverallPercentTest, CountsEachImageAsAHundred) {
    struct Case {
        int value;
        std::uint32_t image;
        std::uint32_t total;
        unsigned expected;
    };
    const Case cases[] = {{20, 0, 2, 10}, {21, 0, 2, 10}, {100, 0, 2, 50}, {21, 1, 2, 60}, {50, 1, 2, 75},
                          {100, 1, 2, 100}, {100, 0, 3, 33}, {21, 2, 3, 73}, {1, 0, 1, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(OverallPercent(c.value, c.image, c.total), c.expected) << c.value << " of image " << c.image << "/" << c.total;
    }
}

}  // namespace
}  // namespace corvale
