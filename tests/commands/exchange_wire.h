#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "virtual/bus/wire_trace.h"

// Messages as they crossed the virtual bus, put together from the wire trace on the test's
// side, independently of the link.
namespace corvale::test_support {

using Bytes = std::vector<std::uint8_t>;

struct WireMessages {
    Bytes request;  // host to device: every output report's payload, cut to its header's length
    Bytes reply;    // device to host: the response reports' payloads, cut to its header's length
    int requestReports = 0;
};

inline Bytes CutToHeaderLength(Bytes message) {
    if (message.size() >= 8) message.resize(std::min<std::size_t>(message.size(), 8u + (message[6] | (message[7] << 8))));
    return message;
}

inline WireMessages MessagesOf(const std::vector<virt::WireTraceEntry>& trace) {
    WireMessages m;
    for (const virt::WireTraceEntry& entry : trace) {
        // Byte 0 is the report-ID byte, byte 1 the report type.
        const std::uint8_t type = entry.report.at(1);
        Bytes& target = entry.direction == virt::WireDirection::Out ? m.request : m.reply;
        if (entry.direction == virt::WireDirection::Out) ++m.requestReports;
        if (entry.direction == virt::WireDirection::In && (type < 0x83 || type > 0x85)) continue;
        target.insert(target.end(), entry.report.begin() + 2, entry.report.end());
    }
    m.request = CutToHeaderLength(m.request);
    m.reply = CutToHeaderLength(m.reply);
    return m;
}

}  // namespace corvale::test_support
