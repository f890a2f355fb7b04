#include "cli/device_list.h"

#include <algorithm>

#include "cli/device_selection.h"
#include "cli/utf8.h"
#include "link/connection/device_comm_app.h"
#include "link/hid/device_ids.h"
#include "link/hid/hid_backend.h"
#include "package/image_format.h"

namespace corvale::cli {

namespace {
constexpr std::size_t kVersionTextPos = 4;
constexpr std::size_t kVersionClearEnd = 21;
}  // namespace

std::vector<FoundDevice> FindCorvales() {
    std::vector<FoundDevice> found;
    HidBackend& backend = CurrentHidBackend();
    std::vector<std::string> paths;
    if (!backend.Available() || !backend.Enumerate(paths)) return found;
    for (const std::string& path : paths) {
        const std::unique_ptr<HidDevice> device = backend.Open(path);
        if (!device || device->Info().vendorId != kCorvaleVendorId) continue;
        const HidInterfaceInfo& info = device->Info();
        if (info.productId == kProductIdNormal || info.productId == kProductIdNormalAlt) {
            found.push_back({path, info.serialNumber, info.productId, 1});
        } else if (info.productId == kProductIdUpdate) {
            found.push_back({path, info.serialNumber, info.productId, 2});
        }
    }
    return found;
}

VersionTexts ReadVersions(const FoundDevice& device) {
    VersionTexts versions;
    HidBackend& previous = CurrentHidBackend();
    // Only this device may answer the connection's search.
    DeviceSelection only(previous, "", device.path);
    InstallHidBackend(&only);
    {
        CDeviceCommApp connection;
        if (connection.Open(device.mode)) {
            CommandScope scope(connection);
            for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
                CommandParams& params = scope.params();
                StoreField<std::uint32_t>(params, 0, kVersionSelectors[slot]);
                std::fill(params.bytes + kVersionTextPos, params.bytes + kVersionClearEnd, std::uint8_t{0});
                versions[slot] = scope.Execute(Command::kReadVersion) == 0 ? DeviceVersionText(params.bytes + kVersionTextPos)
                                                                           : std::wstring(kUnreadVersion);
            }
        }
        connection.Close();
    }
    InstallHidBackend(&previous == &PlatformHidBackend() ? nullptr : &previous);
    return versions;
}

std::string VersionLine(const VersionTexts& versions, const SlotsPresent& present) {
    std::string line;
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (!present[slot]) continue;
        if (!line.empty()) line += ", ";
        const std::string version = ToUtf8(versions[slot]);
        line.append(kImageKinds[slot].mark).append(" ").append(version.empty() ? "-" : version);
    }
    return line;
}

const FoundDevice* Choose(const std::vector<FoundDevice>& devices, const std::string& choice) {
    for (const FoundDevice& device : devices) {
        if (device.path == choice || (!device.serial.empty() && device.serial == choice)) return &device;
    }
    return nullptr;
}

}  // namespace corvale::cli
