// corvale-fwupdate: the firmware updater in a terminal, on the same controller as the
// Windows program. Run without a command it walks the user through an update; the verbs
// (cli/verbs) serve people who script updates. Here the command line is parsed, the HID
// backends are composed (the platform's or the virtual device, the device choice, the
// recorder) and the verb runs on the top of them.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "cli/device_choice.h"
#include "cli/exit_codes.h"
#include "cli/failure_log.h"
#include "cli/help_format.h"
#include "cli/interrupt_guard.h"
#include "cli/options.h"
#include "cli/package_load.h"
#include "cli/run_log.h"
#include "cli/terminal_size.h"
#include "cli/text_wrap.h"
#include "cli/utf8.h"
#include "cli/verbs/verb.h"
#include "cli/virtual_device.h"
#include "cli/wire_recording.h"
#include "cli/wording.h"
#include "link/hid/device_filter.h"
#include "link/hid/hid_backend.h"
#include "package/checked_package.h"
#include "package/embedded_package.h"
#include "package/package_check.h"
#include "texts/language.h"
#include "texts/text_ids.h"

#ifdef _WIN32
#include <windows.h>
#include "base/system_library_win32.h"
#endif

namespace corvale::cli {
namespace {

// --wait takes seconds: a finite number, 0 or more.
bool ParseSeconds(const std::string& text, double& seconds) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value) || value < 0) return false;
    // Longer than any wait worth having, and far from overflowing the milliseconds.
    seconds = std::min(value, 1e9);
    return true;
}

// "--wait -1" reaches the parser as "--wait=-1", so a negative number is refused as a value
// rather than taken for an option.
std::vector<std::string> JoinNegativeValues(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--wait" && i + 1 < argc && argv[i + 1][0] == '-' && argv[i + 1][1] != '-') {
            args.push_back(arg + "=" + argv[i + 1]);
            ++i;
        } else {
            args.push_back(arg);
        }
    }
    return args;
}

// With --json: {"program": "1.0.5", "package": {"UAMC": "3.14", "FWUP": "3.14"}}, the package
// null when none is built in.
int PrintVersionJson() {
    nlohmann::json package = nullptr;
    const std::span<const std::uint8_t> embedded = EmbeddedPackage();
    if (!embedded.empty()) {
        package = nlohmann::json::object();
        const CheckedPackage checked =
            CheckedPackage::Check(std::vector<std::uint8_t>(embedded.begin(), embedded.end()));
        for (const PackageImage& image : checked.Verdict().images) package[image.mark] = ToUtf8(image.version);
    }
    std::cout << nlohmann::json{{"program", CORVALE_VERSION}, {"package", package}}.dump() << std::endl;
    return kExitOk;
}

int PrintVersion(bool json) {
    if (json) return PrintVersionJson();
    std::cout << "corvale-fwupdate " << CORVALE_VERSION << "\n";
    const std::span<const std::uint8_t> embedded = EmbeddedPackage();
    if (embedded.empty()) {
        std::cout << "built-in package: none" << std::endl;
        return kExitOk;
    }
    std::cout << "built-in package:";
    const CheckedPackage package =
        CheckedPackage::Check(std::vector<std::uint8_t>(embedded.begin(), embedded.end()));
    for (const PackageImage& image : package.Verdict().images) std::cout << ' ' << image.mark << ' ' << ToUtf8(image.version);
    std::cout << std::endl;
    return kExitOk;
}

// With --json, the verb's own object on standard output; then what kept the run going until
// its result was out may go.
void Report(const Options& options, VerbResult& result) {
    if (options.json && !result.json.is_null()) std::cout << result.json.dump(result.indent) << std::endl;
    result.keepUntilReported.reset();
}

// The run of one verb on the program's backends: the platform's or the virtual device, the
// device choice over it and the recorder on top. The device comes first and the recording
// around it, so that a trace is saved also for runs that never reach the device.
VerbResult RunOnDevice(const Verb& verb, const Options& options, FailureLog& failures, bool interactive, RunLog* runLog) {
    // Checked before anything is sent: a trace that cannot be saved would be missed only at the end.
    if (!options.tracePath.empty()) {
        std::ofstream probe(options.tracePath, std::ios::app);
        if (!probe) {
            failures.Fail({text::kTraceNotWritable, {options.tracePath, std::strerror(errno)}});
            return {kExitUsage};
        }
    }
    HidBackend* device = &PlatformHidBackend();
#ifdef CORVALE_VIRTUAL_DEVICE
    std::unique_ptr<VirtualDevice> virtualDevice;
    if (options.virtualDevice) virtualDevice = StartVirtualDevice(options.virtualDevices);
    if (!options.replayPath.empty()) {
        std::string error;
        virtualDevice = StartReplayDevice(options.replayPath, error);
        if (!virtualDevice) {
            failures.FailAsIs(error);
            return {kExitUsage};
        }
    }
    if (virtualDevice) device = &virtualDevice->Backend();
#endif
    DeviceFilter choice(device);
    std::optional<WireRecording> recording;
    if (!options.tracePath.empty()) {
        recording.emplace(options.tracePath, choice);
        AtCancel([&recording] { recording->Save(); });
    }
    HidBackend& top = recording ? recording->Backend() : choice;
    SteadyClock clock;

    VerbResult result{kExitBadPackage};
    std::optional<CheckedPackage> package = LoadPackage(options, failures);
    if (package) {
        RunContext context{options, failures, &top, clock, &*package, interactive, runLog, &choice};
        // update --all chooses each device in turn itself.
        if (verb.device == DeviceUse::Every || options.all ||
            ChooseDevice(options, top, choice, PresentSlots(*package), verb.device == DeviceUse::OneOrEvery, failures,
                         result.exitCode)) {
            result = verb.run(context);
            Report(options, result);
        }
    }
    AtCancel(nullptr);
    return result;
}

// The words the program was started with, for the --log file.
std::string CommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) line.append(i > 1 ? " " : "").append(argv[i]);
    return line;
}

// Opened before anything is sent, like the trace, so that a run is never left without its log.
bool OpenRunLog(int argc, char** argv, const Options& options, FailureLog& failures, RunLog& runLog) {
    std::string why;
    if (!runLog.Open(options.logPath, why)) {
        failures.Fail({text::kLogNotWritable, {options.logPath, why}});
        return false;
    }
    failures.RecordTo(&runLog);
    runLog.Line(Text(text::kLogStarted, {CORVALE_VERSION, CommandLine(argc, argv)}));
    return true;
}

VerbResult Execute(int argc, char** argv, Options& options, FailureLog& failures, RunLog& runLog) {
    bool showVersion = false;
    CLI::App app{"Corvale FW-Updater: writes the firmware package into a Corvale connected by USB.\n"
                 "Without a command it asks you to accept the terms of use, waits for the device, shows its "
                 "firmware version beside the package's and asks before it starts."};
    app.name("corvale-fwupdate");
    app.footer(ExitCodesHelp());
    app.formatter(std::make_shared<HelpFormatter>(SizeOfTerminal(stdout).columns));
    app.fallthrough();
    app.add_flag("--version", showVersion, "Print the program's version and the built-in package's versions (--json: as JSON)");
#ifdef CORVALE_VIRTUAL_DEVICE
    app.add_flag("--virtual-device", options.virtualDevice, "Run against the built-in virtual Corvale instead of hardware");
    app.add_option("--virtual-devices", options.virtualDevices, "Put N virtual Corvales on the bus (with --virtual-device)")
        ->type_name("N")
        ->check(CLI::Range(1, 9))
        ->needs(app.get_option("--virtual-device"));
    app.add_option("--replay", options.replayPath, "Run against a device that plays the wire trace FILE back")
        ->type_name("FILE")
        ->excludes(app.get_option("--virtual-device"));
#endif
    app.add_option("--trace", options.tracePath, "Save every report sent to and read from the device to FILE (JSON lines)")
        ->type_name("FILE");
    app.add_option("--log", options.logPath, "Append each step, the device, its versions and the result to FILE, dated (UTC)")
        ->type_name("FILE");
    app.add_option("--package", options.packagePath, "Use the firmware package in FILE instead of the built-in one")
        ->type_name("FILE");
    app.add_flag("--json", options.json, "Print results as JSON (status, inspect, update --yes): see " CORVALE_README);
    app.add_option("--wait", options.waitText,
                   "Look for the device for SECONDS (default 10; 0 looks once) before giving up (status, update --yes)")
        ->type_name("SECONDS");
    app.add_option("--device", options.device, "Work with the Corvale of this serial number, path or USB port (see list)")
        ->type_name("SERIAL|PATH");
    app.add_flag("-v,--verbose", options.verbose, "Print each step with its time (UTC) on standard error");

    std::vector<std::pair<const Verb*, CLI::App*>> commands;
    for (const Verb* verb : Verbs()) {
        CLI::App* command = app.add_subcommand(verb->name, verb->description);
        if (verb->addOptions != nullptr) verb->addOptions(*command, options);
        commands.emplace_back(verb, command);
    }
    app.require_subcommand(0, 1);

    // Before the parse, so that its errors are in the user's language too.
    SetLanguage(UserLanguage());
    std::vector<std::string> args = JoinNegativeValues(argc, argv);
    // Usage errors are JSON objects too when --json was asked for, parsed or not.
    options.json = std::find(args.begin(), args.end(), "--json") != args.end();
    std::reverse(args.begin(), args.end());
    try {
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        std::cout << WrapText(app.help(), SizeOfTerminal(stdout).columns) << std::flush;
        return {kExitOk};
    } catch (const CLI::ParseError& e) {
        failures.FailAsIs(e.what());
        std::cerr << Text(text::kSeeHelp) << std::endl;
        return {kExitUsage};
    }
    if (showVersion) return {PrintVersion(options.json)};
    if (!options.waitText.empty() && !ParseSeconds(options.waitText, options.waitSeconds)) {
        failures.Fail({text::kBadWait, {options.waitText}});
        return {kExitUsage};
    }

    if (!options.logPath.empty() && !OpenRunLog(argc, argv, options, failures, runLog)) return {kExitUsage};
    RunLog* const log = options.logPath.empty() ? nullptr : &runLog;

    const Verb* verb = &DefaultVerb();
    for (const auto& [each, command] : commands) {
        if (command->parsed()) verb = each;
    }
    // Checked here rather than by the parser, whose note would break the option's line in --help.
    if (options.all && !options.device.empty()) {
        failures.Fail({text::kAllWithDevice});
        return {kExitUsage};
    }
    const bool interactive = verb->asksQuestions && !options.yes;
    if (options.json && interactive) {
        failures.Fail({text::kJsonNeedsYes});
        return {kExitUsage};
    }
    if (verb->device == DeviceUse::None) {
        SteadyClock clock;
        RunContext context{options, failures, nullptr, clock, nullptr, interactive, log, nullptr};
        VerbResult result = verb->run(context);
        Report(options, result);
        return result;
    }
    return RunOnDevice(*verb, options, failures, interactive, log);
}

int Main(int argc, char** argv) {
    Options options;
    FailureLog failures;
    RunLog runLog;
    VerbResult result{kExitUpdateFailed};
    try {
        result = Execute(argc, argv, options, failures, runLog);
    } catch (const std::exception& e) {
        // The program failed, not the device; the update thread has switched the device back
        // where it could. Said, and ended with "the update failed".
        failures.Fail({text::kProgramFailed, {e.what()}});
    } catch (...) {
        failures.Fail({text::kProgramFailed, {"unknown exception"}});
    }
    // A run whose own object is out needs no error object.
    if (options.json && result.exitCode != kExitOk && result.json.is_null()) {
        std::cout << failures.ErrorJson(result.exitCode).dump() << std::endl;
    }
    runLog.Line(Text(text::kLogEnded, {std::to_string(result.exitCode)}));
    return result.exitCode;
}

}  // namespace
}  // namespace corvale::cli

int main(int argc, char** argv) {
#ifdef _WIN32
    corvale::RestrictDllSearchToSystem32();
#endif
    // Before any thread exists, so that every thread inherits the blocked interrupt.
    corvale::cli::InstallInterruptGuard();
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#endif
    return corvale::cli::Main(argc, argv);
}
