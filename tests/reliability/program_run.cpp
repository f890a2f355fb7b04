/*
 * Drives the update controller on the caller's thread: FindDevice starts it and pumps messages
 * until Start is enabled, Start begins the update, and RunUntil pumps on until the caller's
 * condition holds or time runs out.
 */
#include "tests/reliability/program_run.h"

namespace corvale::reliability {

// Keeps only a reference, so the package must outlive the run.
ProgramRun::ProgramRun(const std::vector<std::uint8_t>& package) : package_(package) {}

bool ProgramRun::FindDevice(std::chrono::seconds deadline) {
    UpdateController& controller = *frontEnd_.controller;
    controller.BeginStartup();
    if (!controller.FinishStartup(CheckedPackage::Check(package_))) return false;
    return frontEnd_.PumpUntil([&] { return frontEnd_.view.screen.startEnabled; }, deadline,
                               std::chrono::steady_clock::now() + deadline);
}

bool ProgramRun::UpdateNeeded() const { return frontEnd_.controller->UpdateNeeded(); }

bool ProgramRun::Start() {
    frontEnd_.controller->OnStart();
    // The phase, read right after the press, tells whether an update began.
    return frontEnd_.controller->Phase() == DialogPhase::Updating;
}

bool ProgramRun::RunUntil(const std::function<bool()>& done, std::chrono::seconds deadline) {
    return frontEnd_.PumpUntil(done, deadline, std::chrono::steady_clock::now() + deadline);
}

void ProgramRun::Wake() { frontEnd_.window.Post(0, 0, 0); }

std::optional<int> ProgramRun::Result() const {
    if (frontEnd_.view.results.empty()) return std::nullopt;
    return frontEnd_.view.results.front();
}

}  // namespace corvale::reliability
