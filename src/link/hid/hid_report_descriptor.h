#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// What a HID report descriptor declares, per top-level collection, counted the way HidPort
// wants it: the longest report of each direction plus the report-ID byte that leads every
// report (a leading 0 when the device does not number its reports). One interface may carry
// several top-level collections (a conference device's telephony buttons beside the vendor
// collection that speaks the updater's protocol), each with reports of its own.
namespace corvale {

struct HidReportLayout {
    std::uint16_t usagePage = 0;  // the collection's usage page; 0 for a descriptor without one
    int inputReportLength = 0;    // 0 when the collection declares no input report
    int outputReportLength = 0;   // 0 when it declares no output report
    bool numbered = false;        // the descriptor assigns report IDs (then every report has one)
    std::uint8_t outputReportId = 0;  // ID of the collection's longest output report; 0 if unnumbered
    std::bitset<256> inputReportIds;  // IDs of the collection's input reports (0 when unnumbered)
};

// Each top-level collection in descriptor order. Nothing when the descriptor is malformed
// (truncated item, unbalanced collections or push/pop, absurd sizes).
std::optional<std::vector<HidReportLayout>> ParseReportCollections(const std::uint8_t* data, std::size_t size);

// The collection an updater talks to: the first on a vendor-defined usage page, else the first
// collection (whose page then tells that the interface is not one to use), else an empty layout.
// Nothing when the descriptor is malformed.
std::optional<HidReportLayout> ParseReportDescriptor(const std::uint8_t* data, std::size_t size);

}  // namespace corvale
