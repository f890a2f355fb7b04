#pragma once

#include <cstdint>
#include <vector>

// The report descriptor a served device hands out: one vendor-defined collection with one
// input and one output report of byte fields.
namespace corvale::virt {

// Lengths count the report-ID byte (65 for 64 data bytes); reportId 0 leaves reports unnumbered.
std::vector<std::uint8_t> BuildReportDescriptor(int inputReportLength, int outputReportLength,
                                                std::uint8_t reportId);

}  // namespace corvale::virt
