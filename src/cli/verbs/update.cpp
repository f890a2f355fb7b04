// update [--yes] [--force] [--all], and the run without a command: writes the package into
// the device (or, with --all, into every connected one in turn), asking first unless --yes
// answers for the user.
#include <iostream>
#include <utility>

#include "cli/connected_device.h"
#include "cli/device_list.h"
#include "cli/device_wait.h"
#include "cli/every_device.h"
#include "cli/exit_codes.h"
#include "cli/status_report.h"
#include "cli/step_log.h"
#include "cli/terminal_frontend.h"
#include "cli/terminal_size.h"
#include "cli/terms_prompt.h"
#include "cli/update_record.h"
#include "cli/verbs/verb.h"
#include "cli/version_comparison.h"
#include "texts/language.h"
#include "texts/text_ids.h"

namespace corvale::cli {

namespace {

void AddOptions(CLI::App& command, Options& options) {
    command.add_flag("-y,--yes", options.yes, "Accept the terms of use and start without asking");
    command.add_flag("--force", options.force, "Write the package even when the device runs the same or newer firmware");
    command.add_flag("--all", options.all, "Update every connected Corvale, one after another (not with --device)");
}

// The front end of one run, with the streams it writes to. It outlives the run's function
// when an update ran: the protected stretch lasts until the result is out.
struct UpdateSession {
    UpdateSession(const RunContext& context, FrontendOptions frontendOptions)
        : log(context.options.verbose ? &std::cerr : nullptr, context.options.json ? &std::cout : nullptr,
              context.runLog),
          frontend(std::cin, context.options.json ? quiet : std::cout, std::cerr, WithLog(frontendOptions)) {}

    // The front end is given a pointer to this object's log, so a session must stay where it was
    // built; Update creates it in place with make_shared.
    FrontendOptions WithLog(FrontendOptions options) {
        options.log = &log;
        return options;
    }

    // With --json, standard output carries only the events and the result.
    std::ostream quiet{nullptr};
    // Members are built in the order of declaration and destroyed in reverse. The log and the
    // quiet stream come before the front end because its constructor is given both.
    StepLog log;
    TerminalFrontend frontend;
};

// The result object of a run with --json.
nlohmann::json UpdateJson(const std::string& result, int exitCode, const Options& options) {
    return {{"result", result},
            {"exitCode", exitCode},
            {"cause", nullptr},
            {"problem", nullptr},
            {"nextStep", nullptr},
            {"versionsBefore", nullptr},
            {"versionsAfter", nullptr},
            {"package", {{"source", PackageSource(options)}}}};
}

// The result, stamped with the program, the device and the time, is kept in the state file
// and told in the --log file.
void Keep(nlohmann::json& report, const RunContext& context, const std::optional<FoundDevice>& device, int mode,
          const std::string& before, const std::string& after) {
    StampResult(report, device, mode);
    if (context.runLog != nullptr) {
        context.runLog->Line(Text(text::kLogResult, {report["result"].get<std::string>(),
                                                     std::to_string(report["exitCode"].get<int>()), before, after}));
    }
    SaveResult(report, device ? RecordKey(*device) : std::string(), context.clock);
}

VerbResult Update(RunContext& context) {
    const Options& options = context.options;
    const bool interactive = context.interactive;
    FrontendOptions frontendOptions;
    frontendOptions.interactive = interactive;
    frontendOptions.startWhenCurrent = options.force;
    frontendOptions.terminal = StdoutIsTerminal() && !options.json;
    frontendOptions.columns = frontendOptions.terminal ? SizeOfTerminal(stdout).columns : 0;
    frontendOptions.backend = context.backend;
    frontendOptions.clock = &context.clock;
    auto session = std::make_shared<UpdateSession>(context, frontendOptions);
    TerminalFrontend& frontend = session->frontend;
    if (!frontend.Start(std::move(*context.package))) {
        context.failures.Fail({text::kWatcherNotStarted});
        return {kExitNoDevice};
    }
    if (!frontend.WaitForDevice(WaitLimit(options, interactive))) {
        return {ReportMissingDevice(*context.backend, options, interactive, context.failures)};
    }
    auto& controller = frontend.Controller();
    if (controller.DeviceBusy()) {
        const std::vector<FoundDevice> devices = FindCorvales(*context.backend);
        context.failures.Fail({text::kDeviceBusyLine, {devices.empty() ? options.device : devices.front().path}});
        return {kExitDeviceUnusable};
    }
    const std::optional<FoundDevice> device = ConnectedDevice(*context.backend, controller, frontend.DeviceState());
    if (device && context.runLog != nullptr) {
        context.runLog->Line(Text(text::kLogDevice, {device->serial.empty() ? "-" : device->serial,
                                                     device->location.empty() ? "-" : device->location, device->path}));
    }
    const bool needed = controller.UpdateNeeded();
    if (needed && interactive) {
        const Answer answer = AskYesNo(std::cin, std::cout, Text(text::kStartQuestion));
        if (answer != Answer::Yes) {
            context.failures.Fail({answer == Answer::EndOfInput ? text::kStartUnanswered : text::kUpdateNotStarted});
            return {kExitDeclined};
        }
    }
    const SlotsPresent present = controller.PackageSlotsPresent();
    if (!needed && !interactive && !options.force) {
        VerbResult result{kExitOk};
        nlohmann::json report = UpdateJson("not needed", kExitOk, options);
        report["problem"] = NoUpdateReason(controller.DeviceVersions(), controller.PackageVersions(), present, kLanguageEnglish);
        report["versionsBefore"] = VersionsJson(controller.DeviceVersions(), present);
        report["versionsAfter"] = report["versionsBefore"];
        const std::string versions = VersionLine(controller.DeviceVersions(), present);
        Keep(report, context, device, frontend.DeviceState(), versions, versions);
        if (options.json) {
            result.json = report;
        } else {
            std::cout << Text(text::kNoUpdateNeededBecause,
                              {NoUpdateReason(controller.DeviceVersions(), controller.PackageVersions(), present,
                                              CurrentLanguage())})
                      << std::endl;
        }
        return result;
    }
    const nlohmann::json before = VersionsJson(controller.DeviceVersions(), present);
    const std::string versionsBefore = VersionLine(controller.DeviceVersions(), present);
    const auto outcome = frontend.RunUpdate();
    if (!outcome) {
        if (frontend.QuitCode()) {
            context.failures.Fail({text::kUpdateNotStartable});
            return {kExitUpdateFailed};
        }
        const auto answer = frontend.NoUpdateAnswer();
        context.failures.Fail(
            {answer && *answer == Answer::EndOfInput ? text::kUpdateAnywayUnanswered : text::kUpdateNotStarted});
        return {kExitDeclined};
    }
    VerbResult result{outcome->confirmed ? kExitOk : kExitUpdateFailed};
    result.keepUntilReported = session;
    nlohmann::json report = UpdateJson(outcome->confirmed ? "updated" : "failed", result.exitCode, options);
    report["versionsBefore"] = before;
    if (outcome->result != 0) {
        report["cause"] = {{"phase", outcome->cause.phase},
                           {"image", outcome->cause.mark.empty() ? nlohmann::json(nullptr) : nlohmann::json(outcome->cause.mark)},
                           {"code", outcome->cause.code},
                           {"meaning", outcome->cause.meaning}};
    }
    if (!outcome->problem.empty()) report["problem"] = outcome->problem;
    if (!outcome->nextStep.empty()) report["nextStep"] = outcome->nextStep;
    if (outcome->after) report["versionsAfter"] = VersionsJson(*outcome->after, present);
    if (outcome->result != 0) {
        const HidSystemError system = controller.Connection().LastPortFailure();
        if (system.Known()) {
            session->log.Step("systemError", SystemJson(system),
                              Text(text::kSystemSaid, {system.text, std::to_string(system.code)}));
            report["system"] = SystemJson(system);
        }
    }
    Keep(report, context, device, frontend.DeviceState(), versionsBefore,
         outcome->after ? VersionLine(*outcome->after, present) : std::string("-"));
    if (options.json) result.json = report;
    return result;
}

VerbResult Run(RunContext& context) {
    if (context.interactive && !AcceptTerms(context.failures)) return {kExitDeclined};
    if (context.options.all) return ForEveryDevice(context, Update);
    return Update(context);
}

}  // namespace

extern const Verb kUpdateVerb{"update", "Update the device's firmware", true, DeviceUse::OneOrEvery, AddOptions,
                              Run};

}  // namespace corvale::cli
