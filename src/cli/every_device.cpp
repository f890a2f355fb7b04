/*
 * Lists the connected devices once, then runs the given verb on each in turn and folds the results
 * into one. A device plugged in later gets no run, and a run that returns a failure code does not
 * stop the ones after it. The runs share the device choice, the backend and the failure log, so
 * each pass sets the choice first and collects its result before the next pass begins.
 */
#include "cli/every_device.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "cli/device_choice.h"
#include "cli/device_list.h"
#include "cli/device_wait.h"
#include "cli/exit_codes.h"
#include "cli/step_log.h"
#include "cli/wording.h"
#include "texts/text_ids.h"

namespace corvale::cli {

namespace {

// The watcher's pace.
constexpr std::uint32_t kLookEveryMs = 200;

// The Corvales connected now; when there is none, they are looked for again until one comes
// or the wait allows no more.
std::vector<FoundDevice> ConnectedCorvales(RunContext& context) {
    const std::optional<std::chrono::milliseconds> limit = WaitLimit(context.options, context.interactive);
    const std::uint32_t start = context.clock.TickCount();
    std::vector<FoundDevice> devices = FindCorvales(*context.backend);
    if (devices.empty() && context.interactive) std::cout << Text(text::kConnectDevice) << std::endl;
    // The unsigned difference stays right when the tick count wraps: from 4294967290 to 10 is 16
    // ms. The limit is tested before the sleep, so with 500 ms the looks fall at about 0, 200, 400
    // and 600 ms, and with 0 ms there is only the first.
    while (devices.empty() && (!limit || context.clock.TickCount() - start < limit->count())) {
        context.clock.Sleep(kLookEveryMs);
        devices = FindCorvales(*context.backend);
    }
    return devices;
}

// Codes 0, 7, 4 give 4 although 7 came first; 0, 7, 3 give 7, the first that is not 0.
int OverallExitCode(const std::vector<int>& codes) {
    if (std::find(codes.begin(), codes.end(), kExitUpdateFailed) != codes.end()) return kExitUpdateFailed;
    const auto failed = std::find_if(codes.begin(), codes.end(), [](int code) { return code != kExitOk; });
    return failed == codes.end() ? kExitOk : *failed;
}

}  // namespace

VerbResult ForEveryDevice(RunContext& context, VerbResult (*run)(RunContext& context)) {
    const Options& options = context.options;
    const std::vector<FoundDevice> devices = ConnectedCorvales(context);
    if (devices.empty()) return {ReportMissingDevice(*context.backend, options, context.interactive, context.failures)};

    StepLog log(nullptr, options.json ? &std::cout : nullptr);
    nlohmann::json results = nlohmann::json::array();
    std::vector<int> codes;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const FoundDevice& device = devices[i];
        const nlohmann::json identity = IdentityJson(device);
        const std::string number = std::to_string(i + 1), count = std::to_string(devices.size());
        if (options.json) {
            log.Step("chosen", {{"device", identity}, {"number", i + 1}, {"of", devices.size()}}, "");
        } else {
            std::cout << Text(text::kEveryDeviceHeader, {number, count, device.serial.empty() ? "-" : device.serial,
                                                         device.location.empty() ? "-" : device.location})
                      << std::endl;
        }
        FollowDevice(*context.choice, device);
        // The run gets a pointer to this copy, so what it changes in the package does not reach
        // the next device.
        CheckedPackage package = *context.package;
        RunContext each{options, context.failures, context.backend, context.clock, &package, context.interactive,
                        context.choice};
        VerbResult result = run(each);
        codes.push_back(result.exitCode);
        if (options.json) {
            // The log keeps only the last failure, so the error object of a run without JSON of
            // its own is built here, before the next run can replace it.
            nlohmann::json entry = result.json.is_null() ? context.failures.ErrorJson(result.exitCode) : result.json;
            entry["device"] = identity;
            entry["exitCode"] = result.exitCode;
            results.push_back(entry);
        }
        // Its result is out: the update's protected stretch ends before the next device's begins.
        result.keepUntilReported.reset();
    }
    VerbResult overall{OverallExitCode(codes)};
    if (options.json) overall.json = {{"results", results}, {"exitCode", overall.exitCode}};
    return overall;
}

}  // namespace corvale::cli
