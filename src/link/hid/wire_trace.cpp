/*
 * Turns trace entries into JSON text, one object per line, and writes them to a file.
 */
#include "link/hid/wire_trace.h"

#include <cstdio>
#include <fstream>

namespace corvale {

std::string WireTraceLine(const WireTraceEntry& entry) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string data;
    data.reserve(entry.report.size() * 2);
    for (std::uint8_t byte : entry.report) {
        // High half first: 0x4f becomes "4f".
        data += kHex[byte >> 4];
        data += kHex[byte & 0x0F];
    }
    char productId[8];
    std::snprintf(productId, sizeof productId, "%04x", static_cast<unsigned>(entry.productId));
    return "{\"t_us\":" + std::to_string(entry.time.count()) + ",\"device\":" + std::to_string(entry.device) +
           ",\"pid\":\"" + productId + "\",\"dir\":\"" + (entry.direction == WireDirection::In ? "in" : "out") +
           "\",\"len\":" + std::to_string(entry.report.size()) + ",\"data\":\"" + data + "\"}";
}

bool SaveWireTrace(const std::vector<WireTraceEntry>& trace, const std::string& path) {
    // Binary mode keeps each line end a single '\n' on Windows too.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    for (const WireTraceEntry& entry : trace) file << WireTraceLine(entry) << '\n';
    // Errors may show only when buffered text goes out, so flush before asking the stream for its
    // state.
    file.flush();
    return static_cast<bool>(file);
}

}  // namespace corvale
