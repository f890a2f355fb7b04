#include "cli/device_choice.h"

#include <iostream>

#include "cli/device_list.h"
#include "cli/exit_codes.h"
#include "texts/text_ids.h"

namespace corvale::cli {

void FollowDevice(DeviceFilter& choice, const FoundDevice& device) { choice.Follow(device.identity, device.path); }

bool ChooseDevice(const Options& options, HidBackend& backend, DeviceFilter& choice, const SlotsPresent& present,
                  bool allOffered, FailureLog& failures, int& code) {
    std::vector<FoundDevice> devices = FindCorvales(backend);
    // Under the error line for people, and in the error object for scripts, as `list` shows them.
    auto listThem = [&] {
        nlohmann::json listed = nlohmann::json::array();
        for (FoundDevice& device : devices) {
            const VersionTexts versions = device.busy ? VersionTexts{} : ReadVersions(backend, device);
            std::cerr << "  " << DeviceLine(device, versions, present) << '\n';
            listed.push_back(DeviceJson(device, versions, present));
        }
        std::cerr << std::flush;
        failures.Attach("devices", listed);
    };
    if (options.device.empty()) {
        if (devices.size() <= 1) return true;
        failures.Fail({allOffered ? text::kSeveralDevicesOrAll : text::kSeveralDevices, {std::to_string(devices.size())}});
        listThem();
        code = kExitSeveralDevices;
        return false;
    }
    const FoundDevice* match = Choose(devices, options.device);
    if (match == nullptr && !devices.empty()) {
        failures.Fail({text::kNoSuchDevice, {options.device}});
        listThem();
        code = kExitNoDevice;
        return false;
    }
    // Not there yet: it is taken as soon as it turns up under that serial number or path.
    if (match == nullptr) {
        choice.Follow("serial:" + options.device, options.device);
    } else {
        FollowDevice(choice, *match);
    }
    return true;
}

}  // namespace corvale::cli
