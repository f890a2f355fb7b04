/*
 * Runs one firmware update end to end against a virtual device, with the test's thread as the
 * message loop. StartUp must succeed before Update, which presses Start, pumps messages until a
 * result and then closes the front end. Closing destroys the controller, so a rig serves one
 * Update.
 */
#include "tests/reliability/update_rig.h"

#include "link/hid/hid_backend.h"
#include "tools/image_maker.h"
#include "base/default_clock.h"

namespace corvale::reliability {

virt::VirtualCorvaleConfig RigDeviceConfig() {
    virt::VirtualCorvaleConfig config;
    // Every cell runs through a mode switch and back.
    config.reEnumerationDelayMs = 300;
    config.endPhaseMs = 100;
    return config;
}

const std::vector<std::uint8_t>& SmallPackage() {
    static const std::vector<std::uint8_t> package = [] {
        maker::ImageSpec recipe;
        recipe.kind = kImageFwup;
        // 9192 bytes: two full blocks of 4096 and a last one of 1000, which kPackageBlocks counts
        // as 3.
        recipe.size = 2 * 4096 + 1000;
        return maker::MakeImage(recipe);
    }();
    return package;
}

UpdateRig::UpdateRig(ReliabilityClock& clock_) : clock(clock_), previousClock_(&CurrentClock()) {
    InstallClock(&clock);
    corvale = &onBus.Add(RigDeviceConfig());
    device = onBus.device;
}

UpdateRig::~UpdateRig() {
    // The controller goes first, while the hook and the clock it ran under are still in place.
    frontEnd_.Close();
    clock.SetSleepHook(nullptr);
    InstallClock(previousClock_);
}

bool UpdateRig::StartUp(std::chrono::seconds deadline) {
    UpdateController& controller = *frontEnd_.controller;
    controller.BeginStartup();
    const std::vector<std::uint8_t>& package = SmallPackage();
    if (!controller.FinishStartup(CheckedPackage::Check(package))) return false;
    // The same limit serves as quiet time and as end time, so a steady stream of messages cannot
    // prolong the wait.
    return frontEnd_.PumpUntil([&] { return frontEnd_.Handled(kDeviceNormal) > 0 && frontEnd_.view.screen.startEnabled; },
                               deadline, std::chrono::steady_clock::now() + deadline);
}

RunOutcome UpdateRig::Update(std::chrono::seconds deadline) {
    RunOutcome outcome;
    UpdateController& controller = *frontEnd_.controller;
    const test_support::FakeView& view = frontEnd_.view;
    const auto start = std::chrono::steady_clock::now();
    controller.OnStart();
    // If Start was refused there is nothing to wait for, and the outcome keeps result 1 with
    // resultArrived false.
    if (controller.Phase() == DialogPhase::Updating) {
        outcome.resultArrived = frontEnd_.PumpUntil([&] { return !view.results.empty(); }, deadline, start + deadline);
    }
    outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (outcome.resultArrived) outcome.result = view.results.front();
    // Read before Close, which clears the view's controller and would make ShowsFailure false.
    outcome.frontEndFailed = view.ShowsFailure();
    outcome.frontEndSucceeded = view.ShowsSuccess();

    // The user closes the program.
    controller.OnCloseCommand();
    controller.Teardown();
    // Teardown has run but the controller still exists; after Close these reads would go through a
    // null pointer.
    outcome.connectionClosed = controller.Connection().isOpen.load() == 0 && !controller.Connection().link;
    outcome.threadsJoined = !controller.Updater().HasThread() && !controller.Watcher().HasThread();
    frontEnd_.Close();

    outcome.switchesBack = corvale->ModeSwitchCount(1);
    outcome.violations = corvale->Violations();
    return outcome;
}

}  // namespace corvale::reliability
