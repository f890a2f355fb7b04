#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "virtual/bus/wire_trace.h"

// Messages as they crossed the virtual bus, put together from the wire trace on the test's
// side, independently of the link: a first report (its 8-byte header gives the length), then
// middle reports, then a last report, each after the report-ID and type bytes.
namespace corvale::test_support {

inline constexpr std::uint8_t kWireRequestFirst = 0x80;
inline constexpr std::uint8_t kWireResponseFirst = 0x83;

// The messages of one direction whose report types run from `firstType` (first) over
// firstType + 1 (middle) to firstType + 2 (last), each cut to its header's length. Reports
// of other types, and middle or last reports without a first, are passed over.
inline std::vector<std::vector<std::uint8_t>> WireMessagesOf(const std::vector<virt::WireTraceEntry>& trace,
                                                             virt::WireDirection direction, std::uint8_t firstType) {
    std::vector<std::vector<std::uint8_t>> messages;
    std::vector<std::uint8_t> message;
    std::size_t expected = 0;
    for (const virt::WireTraceEntry& entry : trace) {
        if (entry.direction != direction || entry.report.size() < 10) continue;
        const std::uint8_t type = entry.report[1];
        if (type == firstType) {
            message.clear();
            expected = 8u + (entry.report[8] | (entry.report[9] << 8));
        } else if ((type != firstType + 1 && type != firstType + 2) || message.empty()) {
            continue;
        }
        message.insert(message.end(), entry.report.begin() + 2, entry.report.end());
        if (message.size() >= expected || type == firstType + 2) {
            message.resize(std::min(message.size(), expected));
            messages.push_back(message);
            message.clear();
        }
    }
    return messages;
}

}  // namespace corvale::test_support
