#include "workflow/update_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "base/result_codes.h"
#include "commands/typed_commands.h"
#include "tests/support/fake_front_end.h"
#include "tests/support/message_recorder.h"
#include "tests/support/scaled_clock.h"
#include "texts/text_ids.h"
#include "tools/image_maker.h"
#include "tests/support/corvale_on_bus.h"
#include "virtual/corvale/virtual_corvale.h"
#include "connection/notification_relay.h"
#include "workflow/update_messages.h"

namespace corvale {
namespace {

using test_support::FakeView;
using test_support::MessageRecorder;
using test_support::PostedMessage;
using test_support::ScaledClock;
using test_support::ScopedClock;
using virt::FaultPlan;
using virt::FaultRule;
using virt::VirtualCorvale;
using virt::VirtualCorvaleConfig;

// ---- Pure rules -------------------------------------------------------------------------

TEST(VersionRulesTest, DecidesPerComponentWhetherAnUpdateIsNeeded) {
    struct Case {
        const wchar_t* device;
        const wchar_t* package;
        bool needed;
    };
    const Case cases[] = {
        {L"3.15", L"3.14", false},  // device newer, both plain numbers
        {L"3.14", L"3.14", false},
        {L"3.12", L"3.14", true},
        {L"314a", L"314b", true},   // same letter class: any difference
        {L"314b", L"314a", true},
        {L"314a", L"314a", false},
        {L"314A", L"314a", true},   // upper against lower case
        {L"3.14", L"314a", true},   // classes differ
        {L"---", L"3.14", true},    // a failed read
        {L"", L"3.14", true},       // never read
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VersionNeedsUpdate(c.device, c.package), c.needed)
            << std::string(c.device, c.device + wcslen(c.device)) << " against "
            << std::string(c.package, c.package + wcslen(c.package));
    }
}

TEST(VersionRulesTest, OnlyPresentSlotsCount) {
    const VersionTexts device = {L"---", L"3.14", L"3.14", L"---", L"", L""};
    const VersionTexts package = {L"3.14", L"3.14", L"3.14", L"3.14", L"", L""};
    EXPECT_FALSE(AnySlotNeedsUpdate(device, package, {false, true, true, false, false, false}));
    EXPECT_TRUE(AnySlotNeedsUpdate(device, package, {true, true, true, false, false, false}));
}

TEST(VersionRulesTest, DeviceTextIsCutToFourCharactersWithoutLeadingZeros) {
    struct Case {
        const char* reply;
        const wchar_t* text;
    };
    const Case cases[] = {{"3.14", L"3.14"}, {"3.14 build 77", L"3.14"}, {"0005", L"5"},
                          {"0012", L"12"},   {"0.12", L"0.12"},          {"12", L"12"},
                          {"", L""},         {"0", L"0"},                {"000A", L"0A"}};
    for (const Case& c : cases) {
        std::uint8_t reply[16] = {};
        std::memcpy(reply, c.reply, std::min<std::size_t>(std::strlen(c.reply), sizeof reply));
        EXPECT_EQ(DeviceVersionText(reply), c.text) << c.reply;
    }
}

TEST(VersionRulesTest, DeviceCellShowsSlotOneUnlessOnlySlotTwoIsBehind) {
    const VersionTexts package = {L"", L"3.14", L"3.15", L"", L"", L""};
    const SlotsPresent both = {false, true, true, false, false, false};
    EXPECT_EQ(DeviceCellText({L"", L"3.12", L"3.12", L"", L"", L""}, package, both), L"3.12");
    EXPECT_EQ(DeviceCellText({L"", L"3.14", L"3.12", L"", L"", L""}, package, both), L"3.12");
    EXPECT_EQ(DeviceCellText({L"", L"3.14", L"3.16", L"", L"", L""}, package, both), L"3.16");
    EXPECT_EQ(DeviceCellText({L"", L"3.13", L"3.16", L"", L"", L""}, package, both), L"3.13");
    EXPECT_EQ(DeviceCellText({L"", L"3.12", L"", L"", L"", L""}, package, {false, true, false, false, false, false}),
              L"3.12");
    EXPECT_FALSE(DeviceCellText({L"", L"3.12", L"", L"", L"", L""}, package, {false, false, true, false, false, false}));
}

// ---- The controller against the virtual Corvale ---------------------------------------

const std::vector<std::uint8_t>& DefaultPackage() {
    static const std::vector<std::uint8_t> package = maker::MakeDefaultPackage();
    return package;
}

// Two small images, slots 1 and 2, both version 3.14: quick to write.
std::vector<std::uint8_t> SmallPackage() {
    std::vector<std::uint8_t> package;
    for (ImageKind kind : {kImageUamc, kImageFwup}) {
        maker::ImageSpec spec;
        spec.kind = kind;
        spec.size = 6000;
        const std::vector<std::uint8_t> image = maker::MakeImage(spec);
        package.insert(package.end(), image.begin(), image.end());
    }
    return package;
}

class UpdateControllerTest : public ::testing::Test {
protected:
    // Sleeps at 100 us per virtual ms; time-outs and device delays at `waitMicrosPerMs`, so the
    // device's replies, slowed down by a sanitizer, still come well within them.
    explicit UpdateControllerTest(std::uint32_t waitMicrosPerMs = 250) : clock(0, 100, waitMicrosPerMs) {}

    void AddCorvale(VirtualCorvaleConfig config = {}) {
        corvale = &onBus.Add(config);
    }

    bool Start(const std::vector<std::uint8_t>& package) {
        controller->BeginStartup();
        return controller->FinishStartup(CheckedPackage::Check(package));
    }

    bool PumpUntilState(DeviceState state, std::size_t occurrence = 1) {
        return frontEnd.PumpUntilState(state, occurrence);
    }
    bool PumpUntilResult() { return frontEnd.PumpUntilResult(); }

    ScaledClock clock;
    ScopedClock installed{clock};
    test_support::CorvaleOnBus onBus;
    VirtualCorvale* corvale = nullptr;
    test_support::FakeFrontEnd frontEnd;
    FakeView& view = frontEnd.view;
    MessageRecorder& mainWindow = frontEnd.window;
    const std::vector<DeviceState>& handledStates = frontEnd.handledStates;
    std::unique_ptr<UpdateController>& controller = frontEnd.controller;
};

TEST_F(UpdateControllerTest, FollowsTheDeviceArrivingAndReadsItsVersions) {
    VirtualCorvaleConfig config;
    config.startAttached = false;
    AddCorvale(config);
    ASSERT_TRUE(Start(DefaultPackage()));
    EXPECT_EQ(controller->Phase(), DialogPhase::Ready);
    EXPECT_EQ(view.packageShows, 1);
    EXPECT_EQ(controller->PackageCellTexts(), (std::vector<std::wstring>{L"3.14", L"3.14"}));

    ASSERT_TRUE(PumpUntilState(kDeviceAbsent));
    EXPECT_EQ(controller->StatusTextId(), text::kConnectDevice);
    EXPECT_EQ(view.startEnabled.back(), false);

    corvale->PlugIn();
    ASSERT_TRUE(PumpUntilState(kDeviceNormal));
    EXPECT_EQ(view.statuses, (std::vector<int>{text::kConnectDevice, text::kPressStart}));
    EXPECT_EQ(view.startEnabled.back(), true);
    EXPECT_EQ(controller->DeviceVersions(), (VersionTexts{L"3.12", L"3.12", L"3.12", L"3.12", L"3.12", L"3.12"}));
    EXPECT_EQ(controller->DeviceCell(), std::optional<std::wstring>(L"3.12"));
    EXPECT_EQ(view.waitCursor, (std::vector<bool>{true, false}));

    corvale->Unplug();
    ASSERT_TRUE(PumpUntilState(kDeviceAbsent, 2));
    EXPECT_EQ(controller->StatusTextId(), text::kConnectDevice);
    EXPECT_EQ(controller->DeviceVersions(), VersionTexts{});
    EXPECT_TRUE(view.deviceShows.back().clear);
}

// The device's code of the version read.
constexpr std::uint16_t kReadVersionCode = 0x0006;

// The Windows program with two Corvales attached: neither is opened, Start waits, and the
// status says what to do; once one is left it is taken as usual.
TEST_F(UpdateControllerTest, TwoCorvalesWaitUntilOneIsLeft) {
    AddCorvale();
    VirtualCorvale second;
    virt::VirtualDeviceConfig secondConfig;
    secondConfig.productId = second.ProductId();
    second.Bind(onBus.bus.AddDevice(secondConfig, &second));
    ASSERT_TRUE(Start(SmallPackage()));

    ASSERT_TRUE(PumpUntilState(kDeviceSeveral));
    EXPECT_EQ(controller->StatusTextId(), text::kConnectOnlyOne);
    EXPECT_TRUE(controller->StatusIsAlert());
    EXPECT_FALSE(view.startEnabled.back());
    EXPECT_EQ(corvale->RequestCount(kReadVersionCode) + second.RequestCount(kReadVersionCode), 0);

    second.Unplug();
    ASSERT_TRUE(PumpUntilState(kDeviceNormal));
    EXPECT_EQ(controller->StatusTextId(), text::kPressStart);
    EXPECT_TRUE(view.startEnabled.back());
    EXPECT_EQ(controller->DeviceVersions()[1], L"3.12");
    controller->Teardown();
}

// Another program holds the device's lock: nothing is sent to it and Start waits, with the
// status saying why, until the lock is free.
TEST_F(UpdateControllerTest, ADeviceAnotherProgramHoldsIsLeftAloneUntilItIsFree) {
    AddCorvale();
    DeviceLockOutcome outcome = DeviceLockOutcome::Unavailable;
    std::unique_ptr<DeviceLock> held = onBus.bus.LockDevice("port:virtual-1.1", outcome);
    ASSERT_EQ(outcome, DeviceLockOutcome::Taken);
    ASSERT_TRUE(Start(SmallPackage()));

    ASSERT_TRUE(PumpUntilState(kDeviceNormal));
    EXPECT_EQ(controller->StatusTextId(), text::kDeviceBusy);
    EXPECT_TRUE(controller->DeviceBusy());
    EXPECT_FALSE(view.startEnabled.back());
    // Asked again at later polls, and still refused.
    ASSERT_TRUE(PumpUntilState(kDeviceNormal, 3));
    EXPECT_EQ(corvale->RequestCount(kReadVersionCode), 0);
    EXPECT_EQ(onBus.device->OutputReportCount(), 0u);

    held.reset();
    ASSERT_TRUE(frontEnd.PumpUntil([&] { return controller->StatusTextId() == text::kPressStart; }));
    EXPECT_TRUE(view.startEnabled.back());
    EXPECT_EQ(controller->DeviceVersions()[1], L"3.12");
    // Now this program holds it.
    EXPECT_TRUE(DeviceHeldElsewhere(onBus.bus, "port:virtual-1.1"));
    controller->Teardown();
    EXPECT_FALSE(DeviceHeldElsewhere(onBus.bus, "port:virtual-1.1"));
}

// Three megabytes through the virtual bus: time-outs in real time, whatever the build.
class DefaultPackageUpdateTest : public UpdateControllerTest {
protected:
    DefaultPackageUpdateTest() : UpdateControllerTest(1000) {}
};

TEST_F(DefaultPackageUpdateTest, UpdatesAndRecordsTheWire) {
    AddCorvale();
    ASSERT_TRUE(Start(DefaultPackage()));
    ASSERT_TRUE(PumpUntilState(kDeviceNormal));

    controller->OnStart();  // 3.12 on the device, 3.14 in the package: no question
    EXPECT_EQ(view.asks, 0);
    ASSERT_EQ(controller->Phase(), DialogPhase::Updating);
    EXPECT_EQ(view.statuses.back(), text::kUpdating);
    controller->OnSystemClose();  // the close box does nothing during an update
    EXPECT_TRUE(view.quits.empty());

    ASSERT_TRUE(PumpUntilResult());
    EXPECT_EQ(view.results, std::vector<int>{kOk});
    EXPECT_EQ(controller->Phase(), DialogPhase::Finished);
    EXPECT_EQ(controller->StatusTextId(), text::kUpdated);
    EXPECT_EQ(view.progressClosed, 1);

    // 1 -> 0 -> 2 while switching, and back to 1 before the result: the success was confirmed
    // on the device in normal mode. The confirmation looks again at every poll meanwhile.
    std::vector<DeviceState> changes = handledStates;
    changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
    EXPECT_EQ(changes, (std::vector<DeviceState>{1, 0, 2, 0, 1}));
    for (const FakeView::DeviceShow& show : view.deviceShows) {
        if (show.clear) continue;
        for (const std::wstring& version : show.versions) EXPECT_FALSE(version.empty());
    }
    EXPECT_EQ(controller->DeviceVersions()[1], L"3.14");
    EXPECT_EQ(controller->DeviceVersions()[2], L"3.14");
    // The restart was told; the result holds the status since.
    EXPECT_EQ(controller->StatusTextId(), text::kUpdated);
    EXPECT_EQ(view.statuses.back(), text::kRestarting);

    // The bar: small values while waiting, then both images, ending at 100.
    const auto progress = view.progress.Only(WM_UPDATE_PROGRESS);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().wParam, 0u);  // value 1 of two images
    EXPECT_EQ(progress.back().wParam, 100u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end(),
                               [](const PostedMessage& a, const PostedMessage& b) { return a.wParam < b.wParam; }));
    EXPECT_TRUE(corvale->Violations().empty());

    EXPECT_TRUE(onBus.bus.SaveTrace(std::string(CORVALE_WORKFLOW_TRACE_DIR) + "/default_package_update.jsonl"));

    controller->OnSystemClose();
    EXPECT_EQ(view.quits, std::vector<int>{kExitClosed});
    EXPECT_EQ(controller->Phase(), DialogPhase::Closing);
}

// A device that refuses to switch back has not been updated, whatever the write did: the
// failure says why and what to do, Start stays available for the device in update mode, and
// pressing it brings the device back, confirmed.
TEST_F(UpdateControllerTest, ARefusedSwitchBackFailsAndStartBringsTheDeviceBack) {
    AddCorvale();
    ASSERT_TRUE(Start(SmallPackage()));
    ASSERT_TRUE(PumpUntilState(kDeviceNormal));
    FaultPlan plan;
    plan.Add(FaultRule::Status(0x01).OnCode(0x0001).OnArgument(1).Nth(1));
    corvale->SetFaultPlan(plan);

    controller->OnStart();
    ASSERT_TRUE(PumpUntilResult());
    EXPECT_EQ(view.results, std::vector<int>{kNotConfirmed});
    EXPECT_EQ(controller->Ending().problemText, text::kSwitchBackRefused);
    EXPECT_EQ(controller->Ending().nextStepText, text::kNextStepUpdateMode);
    EXPECT_EQ(corvale->Mode(), virt::DeviceMode::Update);
    ASSERT_TRUE(frontEnd.PumpUntil([&] { return controller->CanStart(); }));
    EXPECT_TRUE(view.ShowsFailure());
    EXPECT_TRUE(view.startEnabled.back());

    controller->OnStart();
    EXPECT_EQ(view.asks, 0);  // a device in update mode always needs the update
    ASSERT_TRUE(frontEnd.PumpUntil([&] { return view.results.size() == 2; }));
    EXPECT_EQ(view.results.back(), kOk);
    EXPECT_TRUE(view.ShowsSuccess());
    EXPECT_EQ(controller->Ending().nextStepText, 0);
    EXPECT_EQ(corvale->Mode(), virt::DeviceMode::Normal);
    EXPECT_EQ(controller->DeviceVersions()[1], L"3.14");
    EXPECT_EQ(controller->DeviceVersions()[2], L"3.14");
}

// The machine slept through the transfer: the device lost its power and comes back in update
// mode. The update ends as a failure at once, with the next step, never waiting out its time.
TEST_F(UpdateControllerTest, AResumeDuringTheTransferEndsTheUpdateWithTheNextStep) {
    AddCorvale();
    ASSERT_TRUE(Start(SmallPackage()));
    ASSERT_TRUE(PumpUntilState(kDeviceNormal));
    controller->OnStart();
    ASSERT_TRUE(frontEnd.PumpUntil([&] { return corvale->RequestCount(0x0901) > 0; }));
    corvale->Unplug();
    controller->OnResume();
    corvale->PlugIn();
    ASSERT_TRUE(PumpUntilResult());
    ASSERT_EQ(view.results.size(), 1u);
    EXPECT_NE(view.results.front(), kOk);
    ASSERT_TRUE(frontEnd.PumpUntil([&] { return controller->CanStart(); }));
    EXPECT_EQ(controller->Ending().nextStepText, text::kNextStepUpdateMode);
    EXPECT_TRUE(view.ShowsFailure());
}

TEST_F(UpdateControllerTest, EqualVersionsAskBeforeUpdating) {
    VirtualCorvaleConfig config;
    for (auto& [selector, version] : config.versions) version = "3.14";
    AddCorvale(config);
    ASSERT_TRUE(Start(SmallPackage()));
    ASSERT_TRUE(PumpUntilState(kDeviceNormal));

    view.askAnswer = false;
    controller->OnStart();
    EXPECT_EQ(view.asks, 1);
    EXPECT_EQ(view.progressOpened, 0);
    EXPECT_EQ(controller->Phase(), DialogPhase::Ready);

    view.askAnswer = true;
    controller->OnStart();
    EXPECT_EQ(view.asks, 2);
    EXPECT_EQ(controller->Phase(), DialogPhase::Updating);
    ASSERT_TRUE(PumpUntilResult());
    EXPECT_EQ(view.results, std::vector<int>{kOk});
}

// A device found in update mode did not finish an earlier update: whatever versions it reads
// back there, it gets the whole update, without the no-update question.
TEST_F(UpdateControllerTest, ADeviceInUpdateModeIsUpdatedWithoutAsking) {
    VirtualCorvaleConfig config;
    config.startMode = virt::DeviceMode::Update;
    for (auto& [selector, version] : config.versions) version = "3.14";
    AddCorvale(config);
    ASSERT_TRUE(Start(SmallPackage()));
    ASSERT_TRUE(PumpUntilState(kDeviceUpdate));
    EXPECT_TRUE(controller->UpdateNeeded());
    EXPECT_TRUE(view.startEnabled.back());

    view.askAnswer = false;
    controller->OnStart();
    EXPECT_EQ(view.asks, 0);
    EXPECT_EQ(controller->Phase(), DialogPhase::Updating);
    ASSERT_TRUE(PumpUntilResult());
    EXPECT_EQ(view.results, std::vector<int>{kOk});
    // Switched back: it returns in normal mode.
    ASSERT_TRUE(PumpUntilState(kDeviceNormal));
    EXPECT_EQ(corvale->Mode(), virt::DeviceMode::Normal);
}

TEST_F(UpdateControllerTest, AFailedUpdateShowsTheFailure) {
    AddCorvale();
    corvale->SetFaultPlan(FaultPlan{}.Add(FaultRule::Code(0x0999).InPhase(virt::RequestPhase::Start).Always()));
    ASSERT_TRUE(Start(SmallPackage()));
    ASSERT_TRUE(PumpUntilState(kDeviceNormal));

    controller->OnStart();
    ASSERT_TRUE(PumpUntilResult());
    EXPECT_EQ(view.results, std::vector<int>{kTransferRefused});
    EXPECT_EQ(controller->StatusTextId(), text::kUpdateFailed);
    EXPECT_EQ(controller->Phase(), DialogPhase::Finished);
    // Switched back, the device is in normal mode again: from Finished only Close remains.
    ASSERT_TRUE(PumpUntilState(kDeviceNormal, 2));
    EXPECT_FALSE(controller->CanStart());
    EXPECT_EQ(controller->Ending().nextStepText, text::kNextStepRunAgain);
    controller->OnStart();
    EXPECT_EQ(view.progressOpened, 1);
}

TEST_F(UpdateControllerTest, AProgressWindowThatCannotOpenEndsWithAnError) {
    AddCorvale();
    ASSERT_TRUE(Start(SmallPackage()));
    ASSERT_TRUE(PumpUntilState(kDeviceNormal));
    view.progressCreatable = false;

    controller->OnStart();
    EXPECT_EQ(view.errors, std::vector<int>{text::kUpdateFailed});
    EXPECT_EQ(view.quits, std::vector<int>{kExitError});
    EXPECT_EQ(controller->Phase(), DialogPhase::Closing);
    EXPECT_FALSE(controller->Updater().HasThread());
    EXPECT_EQ(corvale->ModeSwitchCount(0), 0);
}

TEST_F(UpdateControllerTest, AFailedReplacementKeepsThePackageItHad) {
    AddCorvale();
    ASSERT_TRUE(Start(SmallPackage()));
    ASSERT_TRUE(PumpUntilState(kDeviceNormal));
    // Garbage, and a package whose second image has one flipped body byte.
    std::vector<std::uint8_t> damaged = SmallPackage();
    damaged[6000 + 1000] ^= 0x01;
    for (const std::vector<std::uint8_t>& bytes : {std::vector<std::uint8_t>(300, 0xAB), damaged}) {
        EXPECT_FALSE(controller->ReplacePackage(CheckedPackage::Check(bytes)));
    }
    EXPECT_EQ(view.errors, (std::vector<int>{text::kCannotFormatFirmware, text::kCannotFormatFirmware}));
    EXPECT_EQ(controller->PackageCellTexts(), (std::vector<std::wstring>{L"3.14", L"3.14"}));

    // The package it had is still the one written.
    controller->OnStart();
    ASSERT_TRUE(PumpUntilResult());
    EXPECT_EQ(view.results, std::vector<int>{kOk});
    EXPECT_EQ(corvale->InstalledVersion(0x21), "3.14");
}

// Every way to close the program, and the end of the session, wait while an update runs;
// the session is held from before the update thread starts until its result.
TEST_F(UpdateControllerTest, NothingEndsTheProgramDuringAnUpdate) {
    AddCorvale();
    ASSERT_TRUE(Start(SmallPackage()));
    ASSERT_TRUE(PumpUntilState(kDeviceNormal));
    EXPECT_TRUE(controller->MayEndSession());

    controller->OnStart();
    ASSERT_EQ(controller->Phase(), DialogPhase::Updating);
    EXPECT_EQ(view.sessionHolds, std::vector<bool>{true});
    controller->OnCloseCommand();
    controller->OnSystemClose();
    EXPECT_FALSE(controller->MayEndSession());
    EXPECT_TRUE(view.quits.empty());

    ASSERT_TRUE(PumpUntilResult());
    EXPECT_EQ(view.results, std::vector<int>{kOk});
    EXPECT_EQ(view.sessionHolds, (std::vector<bool>{true, false}));
    EXPECT_TRUE(controller->MayEndSession());
    controller->OnCloseCommand();
    EXPECT_EQ(view.quits, std::vector<int>{kExitClosed});
}

// The connection's notifications reach the window the controller was given, with no other
// wiring: the loss of the link among them.
TEST_F(UpdateControllerTest, TheLinkLossReachesTheWindow) {
    AddCorvale();
    ASSERT_TRUE(Start(SmallPackage()));
    ASSERT_TRUE(PumpUntilState(kDeviceNormal));
    corvale->Unplug();
    ASSERT_TRUE(mainWindow.WaitFor(WM_DEVICE_NOTIFY));
    const auto notices = mainWindow.Only(WM_DEVICE_NOTIFY);
    EXPECT_EQ(notices.front().wParam, 255u);
    EXPECT_EQ(notices.front().lParam, 0);

    controller->Teardown();
    EXPECT_EQ(MainMessageTarget(), nullptr);
}

// Device reads slower than the update's waiting period: the six reads in update mode still
// come one after another, with no image request between them.
TEST_F(UpdateControllerTest, SlowVersionReadsAreNotInterleavedWithTheImages) {
    AddCorvale();
    corvale->SetFaultPlan(FaultPlan{}.Add(FaultRule::DelayReply(2000).OnCode(0x0006).Always()));
    ASSERT_TRUE(Start(SmallPackage()));
    ASSERT_TRUE(PumpUntilState(kDeviceNormal));
    controller->OnStart();
    ASSERT_TRUE(PumpUntilResult());
    EXPECT_EQ(view.results, std::vector<int>{kOk});

    // The request codes written while the device was in update mode, in order.
    std::vector<unsigned> codes;
    for (const virt::WireTraceEntry& entry : onBus.bus.Trace()) {
        if (entry.direction == virt::WireDirection::Out && entry.productId == kProductIdUpdate &&
            entry.report.size() > 4 && entry.report[1] == 0x80) {
            codes.push_back(entry.report[3] | (entry.report[4] << 8));
        }
    }
    const auto first = std::find(codes.begin(), codes.end(), 0x0006u);
    ASSERT_NE(first, codes.end());
    EXPECT_TRUE(std::all_of(first, first + 6, [](unsigned code) { return code == 0x0006u; }));
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x0006u), 6);
    EXPECT_NE(std::find(first + 6, codes.end(), 0x0900u), codes.end());
}

TEST_F(UpdateControllerTest, StartUpEndsWithTheRightCode) {
    const std::vector<std::uint8_t> garbage(300, 0xAB);
    EXPECT_FALSE(Start(garbage));
    EXPECT_EQ(view.errors, std::vector<int>{text::kCannotFormatFirmware});
    EXPECT_EQ(view.quits, std::vector<int>{kExitError});
    EXPECT_EQ(controller->Phase(), DialogPhase::Closing);
    EXPECT_FALSE(controller->Watcher().HasThread());

    UpdateController declined(view, &mainWindow);
    declined.BeginStartup();
    declined.DeclineAgreement();
    EXPECT_EQ(view.quits, (std::vector<int>{kExitError, kExitClosed}));
    EXPECT_EQ(declined.Phase(), DialogPhase::Closing);
    EXPECT_EQ(view.errors.size(), 1u);
    EXPECT_FALSE(declined.Watcher().HasThread());
}

// The platform's HID library is missing: nothing can be listed or opened.
class UnavailableHidBackend final : public HidBackend {
public:
    bool Available() override { return false; }
    bool Enumerate(std::vector<std::string>&) override { return false; }
    std::unique_ptr<HidDevice> Open(const std::string&, HidOpenError* = nullptr) override { return nullptr; }
};

TEST_F(UpdateControllerTest, WithoutAUsableHidLibraryStartUpEndsAsIfTheWatcherFailed) {
    UnavailableHidBackend unavailable;
    UpdateController withoutHid(view, &mainWindow, &unavailable, &clock);
    withoutHid.BeginStartup();
    EXPECT_FALSE(withoutHid.FinishStartup(CheckedPackage::Check(DefaultPackage())));
    EXPECT_EQ(view.errors, std::vector<int>{text::kCannotFindDevice});
    EXPECT_EQ(view.quits, std::vector<int>{kExitError});
    EXPECT_EQ(withoutHid.Phase(), DialogPhase::Closing);
    EXPECT_FALSE(withoutHid.Watcher().HasThread());
}

}  // namespace
}  // namespace corvale
