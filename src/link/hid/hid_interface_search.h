#pragma once

#include <cstdint>
#include <initializer_list>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "link/hid/hid_backend.h"

// Finds the interfaces of one vendor's products with a single enumeration, asking the
// platform only for the IDs of each interface, never opening one for use. An interface found
// to be another device's is remembered by its path and passed by in later searches for as
// long as the path stays listed, so a search that repeats every few hundred milliseconds
// costs one enumeration once the system's other devices are known.
namespace corvale {

struct HidInterfaceMatch {
    std::string path;
    HidInterfaceInfo ids;  // as HidBackend::Identify tells it
};

class HidInterfaceSearch {
public:
    // The matching interfaces in enumeration order. A new backend starts with nothing known.
    std::vector<HidInterfaceMatch> Find(HidBackend& backend, std::uint16_t vendorId,
                                        std::span<const std::uint16_t> productIds);
    std::vector<HidInterfaceMatch> Find(HidBackend& backend, std::uint16_t vendorId,
                                        std::initializer_list<std::uint16_t> productIds) {
        return Find(backend, vendorId, std::span<const std::uint16_t>(productIds.begin(), productIds.size()));
    }
    // Remembers an interface that turned out to be no use (not the vendor collection, or
    // report lengths that are not the ones searched for), so later searches pass it by too.
    void MarkForeign(const std::string& path) { foreign_.insert(path); }
    // Forgets every interface known to be another device's: a path may now name another
    // device (the platform reported a change).
    void Forget() { foreign_.clear(); }

private:
    HidBackend* backend_ = nullptr;
    std::set<std::string> foreign_;
};

struct HidRefusal {
    std::string path;
    HidSystemError system;  // what the platform said when it refused
};

// The present interfaces of `vendorId` with one of `productIds` that the platform refused to
// open for `cause` (AccessDenied: this user may not; InUse: another program holds it
// exclusively), in enumeration order.
std::vector<HidRefusal> RefusedInterfaces(HidBackend& backend, std::uint16_t vendorId,
                                          std::span<const std::uint16_t> productIds, HidOpenError::Kind cause);
inline std::vector<HidRefusal> RefusedInterfaces(HidBackend& backend, std::uint16_t vendorId,
                                                 std::initializer_list<std::uint16_t> productIds, HidOpenError::Kind cause) {
    return RefusedInterfaces(backend, vendorId, std::span<const std::uint16_t>(productIds.begin(), productIds.size()), cause);
}

}  // namespace corvale
