#include "cli/device_list.h"

#include "link/hid/device_ids.h"
#include "link/hid/hid_backend.h"

namespace corvale::cli {

std::vector<FoundDevice> FindCorvales() {
    std::vector<FoundDevice> found;
    HidBackend& backend = CurrentHidBackend();
    std::vector<std::string> paths;
    if (!backend.Available() || !backend.Enumerate(paths)) return found;
    for (const std::string& path : paths) {
        const std::unique_ptr<HidDevice> device = backend.Open(path);
        if (!device || device->Info().vendorId != kCorvaleVendorId) continue;
        const std::uint16_t productId = device->Info().productId;
        if (productId == kProductIdNormal || productId == kProductIdNormalAlt) {
            found.push_back({path, productId, 1});
        } else if (productId == kProductIdUpdate) {
            found.push_back({path, productId, 2});
        }
    }
    return found;
}

}  // namespace corvale::cli
