#pragma once

#include <string>
#include <vector>

#include "link/hid/wire_trace.h"

// Reads a saved wire trace back (the JSON lines of docs/wire-trace.md), keeping the line each
// report stands on so that a replay can point into the file.
namespace corvale::virt {

struct TracedReport {
    int line = 0;  // from 1
    WireTraceEntry entry;
};

// One line of a trace; false with the reason in `error` when it is not one.
bool ParseWireTraceLine(const std::string& text, WireTraceEntry& entry, std::string& error);
// Every report in the file, plain or gzip-compressed, in order; blank lines are skipped. False
// with "FILE: line N: why" (or why the file cannot be read) in `error`.
bool LoadWireTrace(const std::string& path, std::vector<TracedReport>& reports, std::string& error);

}  // namespace corvale::virt
