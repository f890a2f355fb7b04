#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The record of every report that crossed the virtual bus, in the order it crossed. The file
// format (JSON lines) is described in docs/wire-trace.md.
namespace corvale::virt {

enum class WireDirection {
    In,   // device to host: an input report
    Out,  // host to device: an output report taken by the device
};

struct WireTraceEntry {
    std::chrono::microseconds time{0};  // since the bus was created
    int device = 0;                     // the device's number on its bus, from 1
    std::uint16_t productId = 0;        // the product ID the device had at that moment
    WireDirection direction = WireDirection::In;
    std::vector<std::uint8_t> report;   // the whole report, report-ID byte first
};

// One entry as one JSON object on one line (no line break).
std::string WireTraceLine(const WireTraceEntry& entry);
// Writes one line per entry; false when the file cannot be written.
bool SaveWireTrace(const std::vector<WireTraceEntry>& trace, const std::string& path);

}  // namespace corvale::virt
