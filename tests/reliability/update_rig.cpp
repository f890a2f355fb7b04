#include "tests/reliability/update_rig.h"

#include <algorithm>

#include "link/hid/hid_backend.h"
#include "tools/image_maker.h"
#include "workflow/update_messages.h"

namespace corvale::reliability {

namespace {

virt::VirtualCorvaleConfig DeviceConfig() {
    virt::VirtualCorvaleConfig config;
    // Quicker than the device, in the same order: every cell runs through a mode switch
    // and back.
    config.reEnumerationDelayMs = 300;
    config.endPhaseMs = 100;
    return config;
}

}  // namespace

const std::vector<std::uint8_t>& SmallPackage() {
    static const std::vector<std::uint8_t> package = [] {
        maker::ImageSpec recipe;
        recipe.kind = kImageFwup;
        recipe.size = 2 * 4096 + 1000;
        return maker::MakeImage(recipe);
    }();
    return package;
}

UpdateRig::UpdateRig(ReliabilityClock& clock_) : clock(clock_), previousClock_(&CurrentClock()) {
    InstallClock(&clock);
    corvale = &onBus.Add(DeviceConfig());
    device = onBus.device;
    controller_ = std::make_unique<UpdateController>(view_, &mainWindow_);
}

UpdateRig::~UpdateRig() {
    if (controller_) {
        controller_->Teardown();
        controller_.reset();
    }
    clock.SetSleepHook(nullptr);
    InstallClock(previousClock_);
}

bool UpdateRig::PumpUntil(bool (*done)(const UpdateRig&), std::chrono::steady_clock::time_point deadline) {
    while (!done(*this)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        test_support::PostedMessage message;
        if (!mainWindow_.Next(message, std::chrono::seconds(1))) continue;
        if (message.message == WM_DEVICE_STATE) {
            handled_.push_back(message.Signed());
            controller_->OnDeviceState(message.Signed());
        } else if (message.message == WM_UPDATE_DONE) {
            controller_->OnUpdateDone(message.Signed());
        }
    }
    return true;
}

bool UpdateRig::StartUp(std::chrono::seconds deadline) {
    controller_->BeginStartup();
    const std::vector<std::uint8_t>& package = SmallPackage();
    if (!controller_->FinishStartup(package.data(), package.size())) return false;
    return PumpUntil(
        [](const UpdateRig& rig) {
            return std::count(rig.handled_.begin(), rig.handled_.end(), kDeviceNormal) > 0 &&
                   rig.view_.startEnabled;
        },
        std::chrono::steady_clock::now() + deadline);
}

RunOutcome UpdateRig::Update(std::chrono::seconds deadline) {
    RunOutcome outcome;
    const auto start = std::chrono::steady_clock::now();
    controller_->OnStart();
    if (controller_->Phase() == DialogPhase::Updating) {
        outcome.resultArrived =
            PumpUntil([](const UpdateRig& rig) { return !rig.view_.results.empty(); }, start + deadline);
    }
    outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (outcome.resultArrived) outcome.result = view_.results.front();
    outcome.frontEndFailed = view_.ShowsFailure();
    outcome.frontEndSucceeded = view_.ShowsSuccess();

    // The user closes the program.
    controller_->OnCloseCommand();
    controller_->Teardown();
    outcome.connectionClosed = controller_->Connection().isOpen.load() == 0 && !controller_->Connection().link;
    outcome.threadsJoined = !controller_->Updater().HasThread() && !controller_->Watcher().HasThread();
    controller_.reset();

    outcome.switchesBack = corvale->ModeSwitchCount(1);
    outcome.violations = corvale->Violations();
    return outcome;
}

}  // namespace corvale::reliability
