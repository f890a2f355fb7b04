#include "cli/run_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/utc_time.h"

namespace corvale::cli {

bool RunLog::Open(const std::string& path, std::string& error) {
    file_.open(path, std::ios::app);
    if (!file_) error = std::strerror(errno);
    return static_cast<bool>(file_);
}

void RunLog::Line(const std::string& text) {
    if (!file_.is_open()) return;
    std::string line = text;
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    file_ << UtcTimestamp() << ' ' << line << std::endl;
}

}  // namespace corvale::cli
