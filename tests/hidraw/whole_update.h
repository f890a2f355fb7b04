#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/fake_front_end.h"

// One whole update as the main dialog runs it (controller, watcher, update thread and the
// device link over the platform's HID backend), for tests that serve the device as a real
// node: the device arrives, Start is pressed, and the result comes back.
namespace corvale::test_support {

struct UpdateOutcome {
    bool finished = false;             // a result came back before the deadline
    std::vector<int> results;          // what the result box showed
    // Every change of the device's state the dialog handled, in order: the confirmation's looks
    // at every poll until the device is back count once.
    std::vector<DeviceState> states;
    std::vector<int> errors;
    VersionTexts versionsAfter;        // read when the device came back in normal mode
    std::uintptr_t lastProgress = 0;
};

// Runs the controller until the device is back in normal mode after the update; each wait for
// a message gives up at `deadline`.
inline UpdateOutcome RunWholeUpdate(const std::vector<std::uint8_t>& package, std::chrono::seconds deadline) {
    UpdateOutcome outcome;
    FakeFrontEnd frontEnd;
    UpdateController& controller = *frontEnd.controller;
    const FakeView& view = frontEnd.view;
    auto seen = [&](DeviceState state, std::size_t times) {
        return [&frontEnd, state, times] { return frontEnd.Handled(state) >= times; };
    };
    controller.BeginStartup();
    if (controller.FinishStartup(CheckedPackage::Check(package)) && frontEnd.PumpUntil(seen(kDeviceNormal, 1), deadline)) {
        controller.OnStart();
        outcome.finished = frontEnd.PumpUntilResult(deadline);
        if (outcome.finished && frontEnd.PumpUntil(seen(kDeviceNormal, 2), deadline)) {
            outcome.versionsAfter = controller.DeviceVersions();
        }
    }
    outcome.states = frontEnd.handledStates;
    outcome.states.erase(std::unique(outcome.states.begin(), outcome.states.end()), outcome.states.end());
    outcome.results = view.results;
    outcome.errors = view.errors;
    const auto progress = view.progress.Only(WM_UPDATE_PROGRESS);
    if (!progress.empty()) outcome.lastProgress = progress.back().wParam;
    frontEnd.Close();
    return outcome;
}

}  // namespace corvale::test_support
