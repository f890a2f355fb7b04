#include "cli/device_wait.h"

#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

#include "cli/exit_codes.h"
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

}  // namespace

std::optional<std::chrono::milliseconds> WaitLimit(const Options& options, bool interactive) {
    if (interactive) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(options.waitSeconds * 1000)));
}

int ReportMissingDevice(HidBackend& backend, const Options& options, bool interactive, FailureLog& failures) {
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
        std::cerr << Text(text::kUdevRuleAdvice) << '\n' << UdevRule() << Text(text::kUdevReload) << std::endl;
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
