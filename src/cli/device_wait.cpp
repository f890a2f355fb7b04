#include "cli/device_wait.h"

#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

#include "cli/installed_udev_rule.h"
#include "cli/udev_rule.h"
#include "link/hid/corvale_identity.h"
#include "link/hid/hid_interface_search.h"
#include "texts/text_ids.h"

namespace corvale::cli {

namespace {

// Our own nodes that refuse this program, and why: a keyboard this user may not open is none
// of the updater's business.
std::vector<HidRefusal> RefusingCorvales(HidBackend& backend, HidOpenError::Kind cause) {
    return RefusedInterfaces(backend, kCorvaleVendorId, kCorvaleProductIds, cause);
}

// Why no device could be found, when the platform can tell.
void ExplainMissingDevice([[maybe_unused]] HidBackend& backend, [[maybe_unused]] FailureLog& failures,
                          [[maybe_unused]] const std::filesystem::path& systemRoot) {
#ifndef _WIN32
    const std::vector<HidRefusal> refused = RefusingCorvales(backend, HidOpenError::AccessDenied);
    if (refused.empty()) return;
    for (const HidRefusal& refusal : refused) {
        std::cerr << Text(text::kPermissionDenied, {refusal.path}) << std::endl;
        failures.TellSystemCause(refusal.system);
    }
    if (const std::optional<std::string> rule = InstalledUdevRule(systemRoot)) {
        // Installed and still refused: the device came before the rule (udev applies it at
        // the device's next event), or this user is not the one logged in at the machine.
        std::cerr << Text(text::kUdevRuleInstalled, {*rule}) << '\n'
                  << Text(text::kUdevRuleSeatOnly, {CORVALE_README}) << std::endl;
        return;
    }
    std::cerr << Text(text::kUdevRuleAdvice) << '\n' << UdevRule() << Text(text::kUdevReload) << std::endl;
#endif
}

}  // namespace

std::optional<std::chrono::milliseconds> WaitLimit(const Options& options, bool interactive) {
    if (interactive) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(options.waitSeconds * 1000)));
}

void ReportMissingDevice(HidBackend& backend, const Options& options, bool interactive, FailureLog& failures,
                         const std::filesystem::path& systemRoot) {
    // A Corvale that another program holds exclusively is there, not missing.
    const std::vector<HidRefusal> inUse = RefusingCorvales(backend, HidOpenError::InUse);
    if (!inUse.empty()) {
        failures.Fail({text::kDeviceInUse, {inUse.front().path}});
        failures.TellSystemCause(inUse.front().system);
        for (std::size_t i = 1; i < inUse.size(); ++i) {
            std::cerr << Text(text::kDeviceInUse, {inUse[i].path}) << std::endl;
            failures.TellSystemCause(inUse[i].system);
        }
        return;
    }
    if (interactive) {
        failures.Fail({text::kNoDeviceFound});
    } else {
        std::ostringstream seconds;
        seconds << options.waitSeconds;
        failures.Fail({text::kNoDeviceFoundWithin, {seconds.str()}});
    }
    ExplainMissingDevice(backend, failures, systemRoot);
}

}  // namespace corvale::cli
