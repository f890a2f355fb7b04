#pragma once

#include <memory>
#include <span>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "cli/failure_log.h"
#include "cli/options.h"
#include "cli/run_log.h"
#include "link/hid/device_filter.h"
#include "link/hid/hid_backend.h"
#include "package/checked_package.h"

// A command of corvale-fwupdate: one file under cli/verbs defines it, one row of the table
// (verb_table.cpp) lists it, and main parses the command line and dispatches to it.
namespace corvale::cli {

// What a verb works with.
enum class DeviceUse {
    None,   // no device and no package (inspect)
    Every,  // every connected Corvale, beside the package (list)
    One,    // the one chosen with --device, or the only one connected (status)
    OneOrEvery,  // as One, or with --all every connected one in turn (update)
};

// What a verb's run hands to main.
struct VerbResult {
    VerbResult(int code = 0) : exitCode(code) {}

    int exitCode;
    // With --json, the verb's own object, which main prints on standard output as it is once
    // the run returns; null: none, and a failure then ends with the error object.
    nlohmann::json json = nullptr;
    int indent = -1;  // as nlohmann::json::dump takes it
    // What must stay until the result is out (an update's protected stretch).
    std::shared_ptr<void> keepUntilReported;
};

// Everything a verb's run reaches: the parsed command line, the backend at the top of the
// chain main composed, the clock, and the checked package.
struct RunContext {
    const Options& options;
    FailureLog& failures;
    HidBackend* backend;                          // null for DeviceUse::None
    Clock& clock;
    CheckedPackage* package;                      // checked whole, once; null for DeviceUse::None;
                                                  // status and update hand it to their front end
    bool interactive;                             // questions go to the user
    RunLog* runLog = nullptr;                     // --log FILE; null without it
    DeviceFilter* choice;                         // the device choice under `backend`, which
                                                  // update --all points at each device in turn;
                                                  // null for DeviceUse::None
};

struct Verb {
    const char* name;
    const char* description;
    bool asksQuestions;  // unless --yes answers them
    DeviceUse device;
    // Adds the verb's own options to its subcommand; null: none.
    void (*addOptions)(CLI::App& command, Options& options);
    VerbResult (*run)(RunContext& context);
};

// Every verb, in the order --help lists them.
std::span<const Verb* const> Verbs();

// The verb a run without a command does: the walk through an update with its questions.
const Verb& DefaultVerb();

}  // namespace corvale::cli
