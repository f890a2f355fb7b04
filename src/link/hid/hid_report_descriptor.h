#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// Report lengths as a HID report descriptor declares them, counted the way HidPort wants
// them: the longest report of each direction plus the report-ID byte that leads every
// report (a leading 0 when the device does not number its reports).
namespace corvale {

struct HidReportLayout {
    int inputReportLength = 0;   // 0 when the descriptor declares no input report
    int outputReportLength = 0;  // 0 when it declares no output report
    bool numbered = false;       // the descriptor assigns report IDs
    std::uint8_t outputReportId = 0;  // report ID of the first output item; 0 if unnumbered
};

// Nothing when the descriptor is malformed (truncated item, stack misuse, absurd sizes).
std::optional<HidReportLayout> ParseReportDescriptor(const std::uint8_t* data, std::size_t size);

}  // namespace corvale
