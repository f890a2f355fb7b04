#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tests/support/fake_front_end.h"

// One run of the program with a package: the update controller with its watcher, connection
// and update thread, under a front end whose message loop is the caller's thread, on the
// installed HID backend and clock. Close (or the destructor) is the program's end.
namespace corvale::reliability {

class ProgramRun {
public:
    explicit ProgramRun(const std::vector<std::uint8_t>& package);
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Until the device is present, open and read, with Start offered; false when the
    // package is refused or that does not happen within `deadline`.
    bool FindDevice(std::chrono::seconds deadline);
    bool UpdateNeeded() const;
    // Presses Start (yes to "No update needed"); false when no update starts.
    bool Start();
    // Hands the main window's messages to the controller until `done`, asked after every
    // message and every Wake; false when the deadline passes first.
    bool RunUntil(const std::function<bool()>& done, std::chrono::seconds deadline);
    // From any thread: lets the loop ask `done` again at once.
    void Wake();
    // The update's result, once it arrived.
    std::optional<int> Result() const;
    // The failure is shown with its next step.
    bool ShowsFailure() const { return frontEnd_.view.ShowsFailure(); }
    // The device states the controller has handled, in order.
    const std::vector<DeviceState>& HandledStates() const { return frontEnd_.handledStates; }
    void Close() { frontEnd_.Close(); }

private:
    const std::vector<std::uint8_t>& package_;
    test_support::FakeFrontEnd frontEnd_;
};

}  // namespace corvale::reliability
