/*
 * Narrows one search for the Corvale's IDs to the interfaces whose report lengths fit, keeping
 * their order.
 */
#include "link/hid/corvale_interfaces.h"

#include "link/hid/corvale_identity.h"
#include "link/hid/hid_port.h"

namespace corvale {

std::vector<HidInterfaceMatch> FindCorvaleInterfaces(HidInterfaceSearch& search, HidBackend& backend) {
    std::vector<HidInterfaceMatch> usable;
    for (HidInterfaceMatch& match : search.Find(backend, kCorvaleVendorId, kCorvaleProductIds)) {
        // Both lengths are the 64 data bytes, without the report-ID byte that HidInterfaceInfo
        // counts.
        if (!SpeaksReports(match.ids, kReportDataLength, kReportDataLength)) {
            search.MarkForeign(match.path);
            continue;
        }
        usable.push_back(std::move(match));
    }
    return usable;
}

}  // namespace corvale
