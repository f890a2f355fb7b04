#include "cli/utc_time.h"

#include <chrono>
#include <ctime>
#include <iomanip>
#include <sstream>

namespace corvale::cli {

namespace {

std::string Now(const char* format) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    std::ostringstream out;
    out << std::put_time(&utc, format) << '.' << std::setw(3) << std::setfill('0') << millis;
    return out.str();
}

}  // namespace

std::string UtcTimestamp() { return Now("%Y-%m-%dT%H:%M:%S") + "Z"; }

std::string UtcTimeOfDay() { return Now("%H:%M:%S"); }

}  // namespace corvale::cli
