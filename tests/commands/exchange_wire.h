#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/support/wire_messages.h"
#include "virtual/bus/wire_trace.h"

// One exchange as it crossed the virtual bus.
namespace corvale::test_support {

using Bytes = std::vector<std::uint8_t>;

struct WireMessages {
    Bytes request;  // host to device
    Bytes reply;    // device to host
    int requestReports = 0;  // output reports of any type
};

// The first request and the first reply of the trace.
inline WireMessages MessagesOf(const std::vector<virt::WireTraceEntry>& trace) {
    WireMessages m;
    const auto requests = WireMessagesOf(trace, virt::WireDirection::Out, kWireRequestFirst);
    const auto replies = WireMessagesOf(trace, virt::WireDirection::In, kWireResponseFirst);
    if (!requests.empty()) m.request = requests.front();
    if (!replies.empty()) m.reply = replies.front();
    m.requestReports = static_cast<int>(std::count_if(trace.begin(), trace.end(), [](const virt::WireTraceEntry& entry) {
        return entry.direction == virt::WireDirection::Out;
    }));
    return m;
}

}  // namespace corvale::test_support
