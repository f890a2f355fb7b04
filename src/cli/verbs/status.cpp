// status: the device's mode, each image's version on the device and in the package, and
// whether an update is needed, which the exit code tells as well: a detection rule reads it.
#include <iostream>
#include <utility>

#include "cli/connected_device.h"
#include "cli/device_list.h"
#include "cli/device_wait.h"
#include "cli/exit_codes.h"
#include "cli/status_report.h"
#include "cli/step_log.h"
#include "cli/terminal_size.h"
#include "cli/terminal_frontend.h"
#include "cli/text_wrap.h"
#include "cli/update_record.h"
#include "cli/verbs/verb.h"
#include "texts/text_ids.h"

namespace corvale::cli {

namespace {

VerbResult Run(RunContext& context) {
    const Options& options = context.options;
    // The report says it all; the running commentary of an update is not wanted here.
    std::ostream quiet(nullptr);
    StepLog log(options.verbose ? &std::cerr : nullptr, nullptr, context.runLog);
    FrontendOptions frontendOptions;
    frontendOptions.log = &log;
    frontendOptions.backend = context.backend;
    frontendOptions.clock = &context.clock;
    TerminalFrontend frontend(std::cin, quiet, std::cerr, frontendOptions);
    if (!frontend.Start(std::move(*context.package))) {
        context.failures.Fail({text::kWatcherNotStarted});
        return {kExitNoDevice};
    }
    const bool found = frontend.WaitForDevice(WaitLimit(options, false));
    auto report = StatusReport::From(frontend.Controller(), found ? frontend.DeviceState() : 0);
    report.packageSource = PackageSource(options);
    if (found) report.device = ConnectedDevice(*context.backend, frontend.Controller(), report.deviceState);
    // This program's own lock is no other's: busy comes from the controller.
    if (report.device) report.device->busy = report.busy;
    VerbResult result{kExitOk};
    if (options.json) {
        result.json = StatusJson(report);
        result.json["lastUpdate"] = report.device ? LoadLastResult(RecordKey(*report.device)) : nlohmann::json(nullptr);
        result.indent = 2;
    } else {
        std::cout << WrapFields(FormatStatusText(report), SizeOfTerminal(stdout).columns);
    }
    if (!found) {
        result.exitCode = ReportMissingDevice(*context.backend, options, false, context.failures);
    } else if (report.busy) {
        context.failures.Fail({text::kDeviceBusyLine, {report.device ? report.device->path : options.device}});
        result.exitCode = kExitDeviceUnusable;
    } else if (report.UpdateNeeded()) {
        result.exitCode = kExitUpdateNeeded;
    }
    return result;
}

}  // namespace

extern const Verb kStatusVerb{"status", "Show the device's mode and versions and whether an update is needed", false,
                              DeviceUse::One, nullptr, Run};

}  // namespace corvale::cli
