#pragma once

#include <string>

// The wall-clock time in UTC, as the program's logs and records stamp it.
namespace corvale::cli {

// "2027-01-03T20:26:18.042Z": ISO 8601 with milliseconds.
std::string UtcTimestamp();
// "20:26:18.042": the time of day alone, for the --verbose lines.
std::string UtcTimeOfDay();

}  // namespace corvale::cli
