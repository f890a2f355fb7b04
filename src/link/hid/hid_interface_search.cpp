#include "link/hid/hid_interface_search.h"

#include <algorithm>

namespace corvale {

std::vector<HidInterfaceMatch> HidInterfaceSearch::Find(HidBackend& backend, std::uint16_t vendorId,
                                                        std::span<const std::uint16_t> productIds) {
    if (&backend != backend_) {
        foreign_.clear();
        backend_ = &backend;
    }
    std::vector<std::string> paths;
    // A failing enumeration still hands over the interfaces it listed before the failure.
    backend.Enumerate(paths);

    std::set<std::string> listed(paths.begin(), paths.end());
    std::erase_if(foreign_, [&](const std::string& path) { return listed.count(path) == 0; });

    std::vector<HidInterfaceMatch> matches;
    for (const std::string& path : paths) {
        if (foreign_.count(path) != 0) continue;
        HidInterfaceInfo ids;
        // Not remembered when the IDs cannot be read: an interface that is just arriving may
        // answer at the next search.
        if (!backend.Identify(path, ids)) continue;
        const bool ours = ids.vendorId == vendorId &&
                          std::find(productIds.begin(), productIds.end(), ids.productId) != productIds.end();
        if (!ours) {
            foreign_.insert(path);
            continue;
        }
        matches.push_back({path, ids});
    }
    return matches;
}

std::vector<HidRefusal> RefusedInterfaces(HidBackend& backend, std::uint16_t vendorId,
                                          std::span<const std::uint16_t> productIds, HidOpenError::Kind cause) {
    std::vector<HidRefusal> refused;
    HidInterfaceSearch search;
    for (const HidInterfaceMatch& match : search.Find(backend, vendorId, productIds)) {
        HidOpenError error = HidOpenError::None;
        if (!backend.Open(match.path, &error) && error == cause) refused.push_back({match.path, error.system});
    }
    return refused;
}

}  // namespace corvale
