// list: every connected Corvale with its mode, path, serial number, USB port and versions.
#include <iostream>

#include "cli/device_list.h"
#include "cli/exit_codes.h"
#include "cli/package_load.h"
#include "cli/verbs/verb.h"
#include "texts/text_ids.h"

namespace corvale::cli {

namespace {

VerbResult Run(RunContext& context) {
    const SlotsPresent present = PresentSlots(*context.package);
    const bool json = context.options.json;
    nlohmann::json devices = nlohmann::json::array();
    std::vector<FoundDevice> found = FindCorvales(*context.backend);
    for (FoundDevice& device : found) {
        const VersionTexts versions = device.busy ? VersionTexts{} : ReadVersions(*context.backend, device);
        if (json) {
            devices.push_back(DeviceJson(device, versions, present));
        } else {
            std::cout << DeviceLine(device, versions, present) << '\n';
        }
    }
    VerbResult result{kExitOk};
    if (json) {
        result.json = {{"devices", devices}};
        result.indent = 2;
    } else if (found.empty()) {
        std::cout << Text(text::kNoDeviceConnected) << std::endl;
    }
    std::cout << std::flush;
    return result;
}

}  // namespace

extern const Verb kListVerb{"list", "List the connected Corvales: mode, path, serial number, versions", false,
                            DeviceUse::Every, nullptr, Run};

}  // namespace corvale::cli
