#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The record of reports that crossed the link between host and device, in the order they
// crossed, and its file format (JSON lines, described in docs/wire-trace.md). The virtual bus
// writes it for its devices; RecordingHidBackend writes it for any backend, a real device's too.
namespace corvale {

enum class WireDirection {
    In,   // device to host: an input report
    Out,  // host to device: an output report
};

struct WireTraceEntry {
    std::chrono::microseconds time{0};  // since the recording began
    int device = 0;                     // the device's number in the recording, from 1
    std::uint16_t productId = 0;        // the product ID the device had at that moment
    WireDirection direction = WireDirection::In;
    std::vector<std::uint8_t> report;   // the whole report, report-ID byte first
};

// One entry as one JSON object on one line (no line break).
std::string WireTraceLine(const WireTraceEntry& entry);
// Writes one line per entry; false when the file cannot be written.
bool SaveWireTrace(const std::vector<WireTraceEntry>& trace, const std::string& path);

}  // namespace corvale
