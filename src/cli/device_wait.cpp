#include "cli/device_wait.h"

#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

#include "cli/exit_codes.h"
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

// Refusals said one by one: the first is the run's failure, with the system's words, and the
// others follow it.
void SayRefusals(const std::vector<HidRefusal>& refused, int text, FailureLog& failures) {
    failures.Fail({text, {refused.front().path}});
    failures.TellSystemCause(refused.front().system);
    for (std::size_t i = 1; i < refused.size(); ++i) {
        std::cerr << Text(text, {refused[i].path}) << std::endl;
        failures.TellSystemCause(refused[i].system);
    }
}

#ifndef _WIN32
// What lets this user open a refused node: the udev rule to install or, when it is installed
// under `systemRoot` already, what it still needs.
void AdviseOnAccess(const std::filesystem::path& systemRoot) {
    if (const std::optional<std::string> rule = InstalledUdevRule(systemRoot)) {
        // Installed and still refused: the device came before the rule (udev applies it at
        // the device's next event), or this user is not the one logged in at the machine.
        std::cerr << Text(text::kUdevRuleInstalled, {*rule}) << '\n'
                  << Text(text::kUdevRuleSeatOnly, {CORVALE_README}) << std::endl;
        return;
    }
    std::cerr << Text(text::kUdevRuleAdvice) << '\n' << UdevRule() << Text(text::kUdevReload) << std::endl;
}
#endif

}  // namespace

std::optional<std::chrono::milliseconds> WaitLimit(const Options& options, bool interactive) {
    if (interactive) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(options.waitSeconds * 1000)));
}

int ReportMissingDevice(HidBackend& backend, const Options& options, bool interactive, FailureLog& failures,
                        [[maybe_unused]] const std::filesystem::path& systemRoot) {
    // A Corvale that another program holds exclusively, or that this user may not open, is
    // there, not missing.
    const std::vector<HidRefusal> inUse = RefusingCorvales(backend, HidOpenError::InUse);
    if (!inUse.empty()) {
        SayRefusals(inUse, text::kDeviceInUse, failures);
        return kExitDeviceUnusable;
    }
    const std::vector<HidRefusal> denied = RefusingCorvales(backend, HidOpenError::AccessDenied);
    if (!denied.empty()) {
        SayRefusals(denied, text::kPermissionDenied, failures);
#ifndef _WIN32
        AdviseOnAccess(systemRoot);
#endif
        return kExitDeviceUnusable;
    }
    if (interactive) {
        failures.Fail({text::kNoDeviceFound});
    } else {
        std::ostringstream seconds;
        seconds << options.waitSeconds;
        failures.Fail({text::kNoDeviceFoundWithin, {seconds.str()}});
    }
    return kExitNoDevice;
}

}  // namespace corvale::cli
