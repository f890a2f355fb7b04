// corvale-fwupdate: the firmware updater in a terminal, on the same controller as the
// Windows program. Run without a command it walks the user through an update; `status`,
// `update` and `inspect` serve people who script updates.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "cli/device_list.h"
#include "cli/exit_codes.h"
#include "cli/interrupt_guard.h"
#include "cli/package_file.h"
#include "cli/prompt.h"
#include "cli/status_report.h"
#include "cli/step_log.h"
#include "cli/terminal_frontend.h"
#include "cli/terminal_size.h"
#include "cli/terms_text.h"
#include "cli/udev_rule.h"
#include "cli/text_wrap.h"
#include "cli/utf8.h"
#include "cli/version_comparison.h"
#include "cli/virtual_device.h"
#include "cli/wire_recording.h"
#include "cli/wording.h"
#include "link/hid/corvale_identity.h"
#include "link/hid/device_filter.h"
#include "link/hid/hid_backend.h"
#include "link/hid/hid_interface_search.h"
#include "package/embedded_package.h"
#include "package/package_listing.h"
#include "texts/language.h"
#include "texts/text_ids.h"
#include "texts/texts.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include "base/system_library_win32.h"
#else
#include <unistd.h>
#endif

namespace corvale::cli {
namespace {

struct Options {
#ifdef CORVALE_VIRTUAL_DEVICE
    bool virtualDevice = false;
    int virtualDevices = 1;
    std::string replayPath;
#endif
    std::string tracePath;
    std::string device;
    std::string packagePath;
    bool json = false;
    bool yes = false;
    bool force = false;
    bool verbose = false;
    std::string waitText;
    double waitSeconds = 10;
    std::string inspectPath;
};

bool StdoutIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

// The last error in English, for the JSON object that ends a failed run with --json, and the
// system's cause behind it where one is known.
std::string lastError;
HidSystemError lastSystemError;

void Fail(const Wording& why) {
    lastError = why.English();
    lastSystemError = {};
    std::cerr << Text(text::kErrorLine, {why.Shown()}) << std::endl;
}

// The system's own words under the line they explain; kept for the JSON error object too.
void TellSystemCause(const HidSystemError& cause) {
    if (!cause.Known()) return;
    if (!lastSystemError.Known()) lastSystemError = cause;
    std::cerr << Text(text::kSystemSaid, {cause.text, std::to_string(cause.code)}) << std::endl;
}

nlohmann::json SystemJson(const HidSystemError& cause) { return {{"code", cause.code}, {"text", cause.text}}; }

// Words that come in one language only, such as the command-line parser's.
void FailAsIs(const std::string& why) {
    lastError = why;
    lastSystemError = {};
    std::cerr << Text(text::kErrorLine, {why}) << std::endl;
}

std::string PackageSource(const Options& options) {
    return options.packagePath.empty() ? std::string("built-in") : options.packagePath;
}

PackageCheck CheckPackageBytes(std::vector<std::uint8_t>& bytes) {
    return CheckPackage(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// Reads the package and checks all of it before anything reaches the device.
bool LoadPackage(const Options& options, std::vector<std::uint8_t>& bytes) {
    if (options.packagePath.empty()) {
        const std::span<const std::uint8_t> embedded = EmbeddedPackage();
        if (!embedded.empty()) {
            // The check rewrites the bytes while it runs.
            bytes.assign(embedded.begin(), embedded.end());
            const Wording refusal = PackageRefusal("", CheckPackageBytes(bytes));
            if (refusal.empty()) return true;
            std::cerr << Text(text::kCannotFormatFirmware) << std::endl;
            Fail(refusal);
            return false;
        }
        std::cerr << Text(text::kCannotFormatFirmware) << std::endl;
        Fail({text::kBuiltInPackageMissing});
        return false;
    }
    Wording error;
    if (!ReadPackageFile(options.packagePath, bytes, error)) {
        Fail(error);
        return false;
    }
    const Wording refusal = PackageRefusal(options.packagePath, CheckPackageBytes(bytes));
    if (refusal.empty()) return true;
    Fail(refusal);
    return false;
}

// The terms, wrapped to the terminal and, when longer than the screen, a screenful at a time:
// Enter shows more, q stops reading.
void ShowTerms() {
    std::cout << Text(text::kLicenseCaption) << "\n\n";
    const TerminalSize size = StdoutIsTerminal() ? SizeOfTerminal(stdout) : TerminalSize{};
    const std::string terms = WrapText(TermsOfUse(CurrentLanguage()), size.columns);
    if (size.rows < 3) {
        std::cout << terms << std::endl;
        return;
    }
    std::istringstream lines(terms);
    int shown = 2;
    for (std::string line; std::getline(lines, line);) {
        if (shown == size.rows - 1) {
            std::cout << Text(text::kMorePrompt) << ' ' << std::flush;
            std::string answer;
            if (!std::getline(std::cin, answer) || answer.find_first_of("qQ") != std::string::npos) break;
            shown = 0;
        }
        std::cout << line << '\n';
        ++shown;
    }
    std::cout << std::endl;
}

bool AcceptTerms() {
    ShowTerms();
    switch (AskYesNo(std::cin, std::cout, Text(text::kAcceptTermsQuestion))) {
    case Answer::Yes: return true;
    case Answer::No: Fail({text::kTermsDeclined}); return false;
    case Answer::EndOfInput: Fail({text::kTermsUnanswered}); return false;
    }
    return false;
}

// Our own nodes that refuse this program, and why: a keyboard this user may not open is none
// of the updater's business.
std::vector<HidRefusal> RefusingCorvales(HidOpenError::Kind cause) {
    return RefusedInterfaces(CurrentHidBackend(), kCorvaleVendorId, kCorvaleProductIds, cause);
}

// Why no device could be found, when the platform can tell.
void ExplainMissingDevice() {
#ifndef _WIN32
    const std::vector<HidRefusal> refused = RefusingCorvales(HidOpenError::AccessDenied);
    if (refused.empty()) return;
    for (const HidRefusal& refusal : refused) {
        std::cerr << Text(text::kPermissionDenied, {refusal.path}) << std::endl;
        TellSystemCause(refusal.system);
    }
    std::cerr << Text(text::kUdevRuleAdvice) << '\n' << UdevRule() << Text(text::kUdevReload) << std::endl;
#endif
}

void ReportMissingDevice(const Options& options, bool interactive) {
    // A Corvale that another program holds exclusively is there, not missing.
    const std::vector<HidRefusal> inUse = RefusingCorvales(HidOpenError::InUse);
    if (!inUse.empty()) {
        Fail({text::kDeviceInUse, {inUse.front().path}});
        TellSystemCause(inUse.front().system);
        for (std::size_t i = 1; i < inUse.size(); ++i) {
            std::cerr << Text(text::kDeviceInUse, {inUse[i].path}) << std::endl;
            TellSystemCause(inUse[i].system);
        }
        return;
    }
    if (interactive) {
        Fail({text::kNoDeviceFound});
    } else {
        std::ostringstream seconds;
        seconds << options.waitSeconds;
        Fail({text::kNoDeviceFoundWithin, {seconds.str()}});
    }
    ExplainMissingDevice();
}

std::optional<std::chrono::milliseconds> WaitLimit(const Options& options, bool interactive) {
    if (interactive) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(options.waitSeconds * 1000)));
}

int RunInspect(const Options& options, bool& reported) {
    std::vector<std::uint8_t> bytes;
    Wording error;
    if (!ReadPackageFile(options.inspectPath, bytes, error)) {
        Fail(error);
        return kExitBadPackage;
    }
    const PackageCheck check = CheckPackageBytes(bytes);
    if (options.json) {
        nlohmann::json images = nlohmann::json::array();
        for (const PackageImage& image : check.images) {
            images.push_back({{"slot", image.slot},
                              {"mark", std::string(image.mark)},
                              {"offset", image.offset},
                              {"size", image.size},
                              {"version", ToUtf8(image.version)},
                              {"check", CheckVerdict(image.check)}});
        }
        const nlohmann::json inspection = {
            {"file", options.inspectPath},
            {"size", bytes.size()},
            {"accepted", check.Accepted()},
            {"problem", check.Accepted() ? nlohmann::json(nullptr) : nlohmann::json(DescribeProblem(check))},
            {"trailingBytes", check.trailingBytes},
            {"images", images}};
        std::cout << inspection.dump(2) << std::endl;
        reported = true;
    } else {
        const ListingWords words{Text(text::kListingSlot),     Text(text::kListingBytes),
                                 Text(text::kListingVersion),  Text(text::kListingCheck),
                                 Text(text::kVerdictAccepted), Text(text::kVerdictBodyFailed),
                                 Text(text::kVerdictNotRecognised)};
        std::cout << ListPackage(check, words);
    }
    if (check.trailingBytes != 0) {
        std::cerr << Text(text::kWarningLine, {Text(text::kTrailingBytes, {std::to_string(check.trailingBytes)})})
                  << std::endl;
    }
    const Wording refusal = PackageRefusal(options.inspectPath, check);
    if (refusal.empty()) return kExitOk;
    Fail(refusal);
    return kExitBadPackage;
}

int RunStatus(const Options& options, const std::vector<std::uint8_t>& package) {
    // The report says it all; the running commentary of an update is not wanted here.
    std::ostream quiet(nullptr);
    StepLog log(options.verbose ? &std::cerr : nullptr, nullptr);
    FrontendOptions frontendOptions;
    frontendOptions.log = &log;
    TerminalFrontend frontend(std::cin, quiet, std::cerr, frontendOptions);
    if (!frontend.Start(package)) {
        Fail({text::kWatcherNotStarted});
        return kExitNoDevice;
    }
    bool found = frontend.WaitForDevice(WaitLimit(options, false));
    auto report = StatusReport::From(frontend.Controller(), found ? frontend.DeviceState() : 0);
    report.packageSource = PackageSource(options);
    if (found) {
        const std::string identity = frontend.Controller().ConnectedIdentity();
        for (const FoundDevice& device : FindCorvales()) {
            if (device.mode == report.deviceState && (identity.empty() || device.identity == identity)) {
                report.device = device;
                // This program's own lock is no other's: busy comes from the controller.
                report.device->busy = report.busy;
                break;
            }
        }
    }
    std::cout << (options.json ? FormatStatusJson(report) : FormatStatusText(report));
    if (found) return kExitOk;
    ReportMissingDevice(options, false);
    return kExitNoDevice;
}

// With --json, the object that ends an update run on standard output.
struct UpdateReport {
    std::string result;  // "updated", "failed", "not needed"
    nlohmann::json cause = nullptr;
    nlohmann::json problem = nullptr;
    nlohmann::json nextStep = nullptr;
    nlohmann::json before = nullptr;
    nlohmann::json after = nullptr;
    HidSystemError system;  // the port's last failure, where the update failed on one
};

void PrintUpdateReport(const Options& options, const UpdateReport& report, int exitCode) {
    if (!options.json) return;
    nlohmann::json object = {{"result", report.result},
                                   {"exitCode", exitCode},
                                   {"cause", report.cause},
                                   {"problem", report.problem},
                                   {"nextStep", report.nextStep},
                                   {"versionsBefore", report.before},
                                   {"versionsAfter", report.after},
                                   {"package", {{"source", PackageSource(options)}}}};
    if (report.system.Known()) object["system"] = SystemJson(report.system);
    std::cout << object.dump() << std::endl;
}

int RunUpdate(const Options& options, const std::vector<std::uint8_t>& package, bool interactive, bool& reported) {
    StepLog log(options.verbose ? &std::cerr : nullptr, options.json ? &std::cout : nullptr);
    FrontendOptions frontendOptions;
    frontendOptions.interactive = interactive;
    frontendOptions.startWhenCurrent = options.force;
    frontendOptions.terminal = StdoutIsTerminal() && !options.json;
    frontendOptions.columns = frontendOptions.terminal ? SizeOfTerminal(stdout).columns : 0;
    frontendOptions.log = &log;
    // With --json, standard output carries only the events and the result.
    std::ostream quiet(nullptr);
    TerminalFrontend frontend(std::cin, options.json ? quiet : std::cout, std::cerr, frontendOptions);
    if (!frontend.Start(package)) {
        Fail({text::kWatcherNotStarted});
        return kExitNoDevice;
    }
    if (!frontend.WaitForDevice(WaitLimit(options, interactive))) {
        ReportMissingDevice(options, interactive);
        return kExitNoDevice;
    }
    auto& controller = frontend.Controller();
    if (controller.DeviceBusy()) {
        const std::vector<FoundDevice> devices = FindCorvales();
        Fail({text::kDeviceBusyLine, {devices.empty() ? options.device : devices.front().path}});
        return kExitNoDevice;
    }
    bool needed = controller.UpdateNeeded();
    if (needed && interactive) {
        const Answer answer = AskYesNo(std::cin, std::cout, Text(text::kStartQuestion));
        if (answer != Answer::Yes) {
            Fail({answer == Answer::EndOfInput ? text::kStartUnanswered : text::kUpdateNotStarted});
            return kExitDeclined;
        }
    }
    const SlotsPresent present = controller.PackageSlotsPresent();
    UpdateReport report;
    report.before = VersionsJson(controller.DeviceVersions(), present);
    if (!needed && !interactive && !options.force) {
        if (options.json) {
            report.result = "not needed";
            report.problem = NoUpdateReason(controller.DeviceVersions(), controller.PackageVersions(), present, kLanguageEnglish);
            report.after = report.before;
            PrintUpdateReport(options, report, kExitOk);
            reported = true;
        } else {
            std::cout << Text(text::kNoUpdateNeededBecause,
                              {NoUpdateReason(controller.DeviceVersions(), controller.PackageVersions(), present,
                                              CurrentLanguage())})
                      << std::endl;
        }
        return kExitOk;
    }
    auto outcome = frontend.RunUpdate();
    if (outcome) {
        const int code = outcome->confirmed ? kExitOk : kExitUpdateFailed;
        report.result = outcome->confirmed ? "updated" : "failed";
        if (outcome->result != 0) {
            report.cause = {{"phase", outcome->cause.phase},
                            {"image", outcome->cause.mark.empty() ? nlohmann::json(nullptr) : nlohmann::json(outcome->cause.mark)},
                            {"code", outcome->cause.code},
                            {"meaning", outcome->cause.meaning}};
        }
        if (!outcome->problem.empty()) report.problem = outcome->problem;
        if (!outcome->nextStep.empty()) report.nextStep = outcome->nextStep;
        if (outcome->after) report.after = VersionsJson(*outcome->after, present);
        if (outcome->result != 0) {
            report.system = controller.Connection().LastPortFailure();
            if (report.system.Known()) {
                log.Step("systemError", SystemJson(report.system),
                         Text(text::kSystemSaid, {report.system.text, std::to_string(report.system.code)}));
            }
        }
        PrintUpdateReport(options, report, code);
        reported = options.json;
        frontend.EndUpdate();
        return code;
    }
    {
        if (frontend.QuitCode()) {
            Fail({text::kUpdateNotStartable});
            return kExitUpdateFailed;
        }
        const auto answer = frontend.NoUpdateAnswer();
        Fail({answer && *answer == Answer::EndOfInput ? text::kUpdateAnywayUnanswered : text::kUpdateNotStarted});
        return kExitDeclined;
    }
}

std::string DeviceLine(const FoundDevice& device, const VersionTexts& versions, const SlotsPresent& present) {
    return Text(text::kDeviceListLine, {Text(device.mode == 2 ? text::kListUpdate : text::kListNormal), device.path,
                                        device.serial.empty() ? "-" : device.serial,
                                        device.busy ? Text(text::kListBusy) : VersionLine(versions, present),
                                        device.location.empty() ? "-" : device.location});
}

SlotsPresent PresentSlots(std::vector<std::uint8_t> package) {
    SlotsPresent present{};
    for (const PackageImage& image : CheckPackageBytes(package).images) {
        if (image.slot >= 0 && image.slot < static_cast<int>(kSlotCount)) present[static_cast<std::size_t>(image.slot)] = true;
    }
    return present;
}

int RunList(const Options& options, const std::vector<std::uint8_t>& package, bool& reported) {
    const SlotsPresent present = PresentSlots(package);
    nlohmann::json devices = nlohmann::json::array();
    std::vector<FoundDevice> found = FindCorvales();
    for (FoundDevice& device : found) {
        const VersionTexts versions = device.busy ? VersionTexts{} : ReadVersions(device);
        if (options.json) {
            char productId[8];
            std::snprintf(productId, sizeof productId, "0x%04X", device.productId);
            devices.push_back({{"mode", ModeName(device.mode)},
                               {"path", device.path},
                               {"serial", device.serial.empty() ? nlohmann::json(nullptr) : nlohmann::json(device.serial)},
                               {"location", device.location.empty() ? nlohmann::json(nullptr) : nlohmann::json(device.location)},
                               {"busy", device.busy},
                               {"productId", productId},
                               {"versions", device.busy ? nlohmann::json(nullptr) : VersionsJson(versions, present)}});
        } else {
            std::cout << DeviceLine(device, versions, present) << '\n';
        }
    }
    if (options.json) {
        std::cout << nlohmann::json({{"devices", devices}}).dump(2) << std::endl;
        reported = true;
    } else if (found.empty()) {
        std::cout << Text(text::kNoDeviceConnected) << std::endl;
    }
    std::cout << std::flush;
    return kExitOk;
}

// Keeps the watcher and the connection on the device the user chose, while it lives.
class ChosenDevice {
public:
    ~ChosenDevice() {
        if (filter_) InstallHidBackend(previous_ == &PlatformHidBackend() ? nullptr : previous_);
    }
    void Choose(const std::string& identity, const std::string& path) {
        previous_ = &CurrentHidBackend();
        filter_ = std::make_unique<DeviceFilter>(previous_);
        filter_->Follow(identity, path);
        InstallHidBackend(filter_.get());
    }

private:
    HidBackend* previous_ = nullptr;
    std::unique_ptr<DeviceFilter> filter_;
};

// With --device, only that device is seen from here on; without it, several connected
// devices are refused with their list. False (after the error) when the run cannot go on.
bool SelectDevice(const Options& options, const std::vector<std::uint8_t>& package, ChosenDevice& chosen, int& code) {
    std::vector<FoundDevice> devices = FindCorvales();
    const SlotsPresent present = PresentSlots(package);
    auto listThem = [&] {
        for (FoundDevice& device : devices) {
            const VersionTexts versions = device.busy ? VersionTexts{} : ReadVersions(device);
            std::cerr << "  " << DeviceLine(device, versions, present) << '\n';
        }
        std::cerr << std::flush;
    };
    if (options.device.empty()) {
        if (devices.size() <= 1) return true;
        Fail({text::kSeveralDevices, {std::to_string(devices.size())}});
        listThem();
        code = kExitUsage;
        return false;
    }
    const FoundDevice* match = Choose(devices, options.device);
    if (match == nullptr && !devices.empty()) {
        Fail({text::kNoSuchDevice, {options.device}});
        listThem();
        code = kExitNoDevice;
        return false;
    }
    // Not there yet: it is taken as soon as it turns up under that serial number or path.
    // Found: it is followed by its identity, which its restarts do not change.
    if (match == nullptr) {
        chosen.Choose("serial:" + options.device, options.device);
    } else {
        chosen.Choose(match->identity, match->path);
    }
    return true;
}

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

constexpr const char* kExitCodesHelp =
    "Exit codes:\n"
    "  0  the update succeeded, or nothing needed to be done\n"
    "  1  the command line was not understood\n"
    "  2  the terms were declined, the update was not started, or the run was cancelled\n"
    "  3  no Corvale was found, or it could not be opened\n"
    "  4  the update ran and failed\n"
    "  5  the firmware package could not be read or is damaged";

int PrintVersion() {
    std::cout << "corvale-fwupdate " << CORVALE_VERSION << "\n";
    const std::span<const std::uint8_t> embedded = EmbeddedPackage();
    if (embedded.empty()) {
        std::cout << "built-in package: none" << std::endl;
        return kExitOk;
    }
    // The check rewrites the bytes while it runs.
    std::vector<std::uint8_t> bytes(embedded.begin(), embedded.end());
    std::cout << "built-in package:";
    const PackageCheck check = CheckPackageBytes(bytes);
    for (const PackageImage& image : check.images) std::cout << ' ' << image.mark << ' ' << ToUtf8(image.version);
    std::cout << std::endl;
    return kExitOk;
}

WireRecording* cancelledRecording = nullptr;
void SaveTraceOnCancel() {
    if (cancelledRecording != nullptr) cancelledRecording->Save();
}

// `reported`: the run's own JSON object is out, so a failure needs no error object.
int Execute(int argc, char** argv, Options& options, bool& reported) {
    bool showVersion = false;
    CLI::App app{"Corvale FW-Updater: writes the firmware package into a Corvale connected by USB.\n"
                 "Without a command it asks you to accept the terms of use, waits for the device, shows its "
                 "firmware version beside the package's and asks before it starts."};
    app.name("corvale-fwupdate");
    app.footer(kExitCodesHelp);
    app.get_formatter()->column_width(24);
    app.fallthrough();
    app.add_flag("--version", showVersion, "Print the program's version and the built-in package's versions");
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
    app.add_option("--package", options.packagePath, "Use the firmware package in FILE instead of the built-in one")
        ->type_name("FILE");
    app.add_flag("--json", options.json, "Print results as JSON (status, inspect, update --yes): see the README");
    app.add_option("--wait", options.waitText,
                   "Look for the device for SECONDS (default 10; 0 looks once) before giving up (status, update --yes)")
        ->type_name("SECONDS");
    app.add_option("--device", options.device, "Work with the Corvale of this serial number, path or USB port (see list)")
        ->type_name("SERIAL|PATH");
    app.add_flag("-v,--verbose", options.verbose, "Print each step with its time (UTC) on standard error");

    auto* status = app.add_subcommand("status", "Show the device's mode and versions and whether an update is needed");
    auto* update = app.add_subcommand("update", "Update the device's firmware");
    update->add_flag("-y,--yes", options.yes, "Accept the terms of use and start without asking");
    update->add_flag("--force", options.force, "Write the package even when the device runs the same or newer firmware");
    auto* list = app.add_subcommand("list", "List the connected Corvales: mode, path, serial number, versions");
    auto* inspect = app.add_subcommand("inspect", "Show the images of a firmware package file");
    inspect->add_option("FILE", options.inspectPath, "The package file")->required()->type_name("");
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
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        FailAsIs(e.what());
        std::cerr << Text(text::kSeeHelp) << std::endl;
        return kExitUsage;
    }
    if (showVersion) return PrintVersion();
    if (!options.waitText.empty() && !ParseSeconds(options.waitText, options.waitSeconds)) {
        Fail({text::kBadWait, {options.waitText}});
        return kExitUsage;
    }

    const bool interactive = !inspect->parsed() && !status->parsed() && !list->parsed() && (!update->parsed() || !options.yes);
    if (options.json && interactive) {
        Fail({text::kJsonNeedsYes});
        return kExitUsage;
    }

    if (inspect->parsed()) return RunInspect(options, reported);

    // Checked before anything is sent: a trace that cannot be saved would be missed only at the end.
    if (!options.tracePath.empty()) {
        std::ofstream probe(options.tracePath, std::ios::app);
        if (!probe) {
            Fail({text::kTraceNotWritable, {options.tracePath, std::strerror(errno)}});
            return kExitUsage;
        }
    }
    // The device comes first and the recording around it, so that a trace is saved also for
    // runs that never reach the device.
#ifdef CORVALE_VIRTUAL_DEVICE
    std::unique_ptr<VirtualDevice> virtualDevice;
    if (options.virtualDevice) virtualDevice = StartVirtualDevice(options.virtualDevices);
    if (!options.replayPath.empty()) {
        std::string error;
        virtualDevice = StartReplayDevice(options.replayPath, error);
        if (!virtualDevice) {
            FailAsIs(error);
            return kExitUsage;
        }
    }
#endif
    std::optional<WireRecording> recording;
    if (!options.tracePath.empty()) {
        recording.emplace(options.tracePath);
        cancelledRecording = &*recording;
        AtCancel(SaveTraceOnCancel);
    }

    std::vector<std::uint8_t> package;
    int code = kExitBadPackage;
    ChosenDevice chosen;
    if (LoadPackage(options, package)) {
        if (list->parsed()) {
            code = RunList(options, package, reported);
        } else if (SelectDevice(options, package, chosen, code)) {
            if (status->parsed()) {
                code = RunStatus(options, package);
                reported = options.json;
            } else {
                code = interactive && !AcceptTerms() ? kExitDeclined : RunUpdate(options, package, interactive, reported);
            }
        }
    }
    AtCancel(nullptr);
    cancelledRecording = nullptr;
    return code;
}

int Main(int argc, char** argv) {
    Options options;
    bool reported = false;
    int code = kExitUpdateFailed;
    try {
        code = Execute(argc, argv, options, reported);
    } catch (const std::exception& e) {
        // The program failed, not the device; the update thread has switched the device back
        // where it could. Said, and ended with "the update failed".
        Fail({text::kProgramFailed, {e.what()}});
    } catch (...) {
        Fail({text::kProgramFailed, {"unknown exception"}});
    }
    if (options.json && code != kExitOk && !reported) {
        nlohmann::json error = {{"error", {{"message", lastError}, {"exitCode", code}}}};
        if (lastSystemError.Known()) error["error"]["system"] = SystemJson(lastSystemError);
        std::cout << error.dump() << std::endl;
    }
    return code;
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
