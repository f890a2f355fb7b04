#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "commands/command_catalogue.h"
#include "commands/command_params.h"
#include "commands/command_runner.h"
#include "link/framing/report_link.h"

// The device connection: opens a ReportLink on the Corvale in the mode the watcher
// reported, relays its notifications to the main window, runs commands by number and
// closes the link again.
//
// Sharing `params` between threads: Execute's locks cover the command itself, not the
// filling of `params` before it nor the reading of the results after it. Every caller
// therefore runs a command through a CommandScope, which holds `connectionLock` from
// filling the block to reading the results:
//
//     CommandScope scope(connection);
//     if (const auto version = ReadVersionText(scope, selector)) Use(*version);
//
// (commands/typed_commands.h fills and reads the block by its fields' names.)
//
// Hold a scope only around one such sequence, never across a wait for the device or for
// another thread: the owner's Open and Close wait for the same lock.
namespace corvale {

class CDeviceCommApp {
public:
    // Each link opens through `backend` and waits on `clock`; null: the process-wide one
    // (the backend's as at Open, the clock's at each wait).
    explicit CDeviceCommApp(HidBackend* backend = nullptr, Clock* clock = nullptr) : backend_(backend), clock_(clock) {}
    CDeviceCommApp(const CDeviceCommApp&) = delete;
    CDeviceCommApp& operator=(const CDeviceCommApp&) = delete;
    virtual ~CDeviceCommApp();

    // The mode's product IDs (link/hid/corvale_identity.h), tried in order. True when a new link is open
    // and its receive thread runs; false with a link already open (which stays as it is),
    // any other mode, no such device, or a receive thread that cannot be started.
    bool Open(int mode);
    // Tears the link down; 0 always, and nothing happens on a closed connection.
    int Close();
    // The handler's result; -4 no link; -5 not a command number. The link's status values
    // are copied into lastStatus/lastStatusDetail after every command run on a link.
    int Execute(int commandId);
    int Execute(Command command) { return Execute(static_cast<int>(command)); }
    // The system's cause of the last port failure since the last successful Open: a failed
    // read or write of the link, or else the refused open. Not Known when there was none.
    HidSystemError LastPortFailure();

    std::recursive_mutex connectionLock;
    std::atomic<int> isOpen{0};
    // Set by the owner right after a successful Open, cleared just before Close.
    std::atomic<int> isReady{0};
    std::unique_ptr<ReportLink> link;
    CommandParams params;
    std::uint32_t lastStatus = 0;
    std::uint32_t lastStatusDetail = 0;

private:
    // Keeps the link's port failure before the link goes; with connectionLock held.
    void KeepPortFailure(const HidSystemError& failure);

    HidBackend* const backend_;
    HidSystemError portFailure_;
    Clock* const clock_;
};

// Owns a connection's parameter block for one command: fill, Execute, read results.
class CommandScope final : public CommandRunner {
public:
    explicit CommandScope(CDeviceCommApp& connection) : connection_(connection), lock_(connection.connectionLock) {}
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;

    CommandParams& params() override { return connection_.params; }
    int Execute(int commandId) { return connection_.Execute(commandId); }
    int Execute(Command command) override { return connection_.Execute(command); }

private:
    CDeviceCommApp& connection_;
    std::lock_guard<std::recursive_mutex> lock_;
};

}  // namespace corvale
