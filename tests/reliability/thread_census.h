#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

// What the process holds at one moment: its threads, open file descriptors and resident
// memory, read from /proc where there is one (elsewhere Known() is false).
namespace corvale::reliability {

class ThreadCensus {
public:
    ThreadCensus() {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (!fs::exists("/proc/self/task", ec)) return;
        known_ = true;
        threads_ = Count("/proc/self/task");
        // The directory listing itself holds one descriptor while it runs.
        descriptors_ = Count("/proc/self/fd");
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) residentKb_ = std::stol(line.substr(6));
        }
    }

    bool Known() const { return known_; }
    std::size_t Threads() const { return threads_; }
    std::size_t Descriptors() const { return descriptors_; }
    long ResidentKb() const { return residentKb_; }

private:
    static std::size_t Count(const char* directory) {
        std::error_code ec;
        std::size_t count = 0;
        for (auto it = std::filesystem::directory_iterator(directory, ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec)) {
            ++count;
        }
        return count;
    }

    bool known_ = false;
    std::size_t threads_ = 0;
    std::size_t descriptors_ = 0;
    long residentKb_ = 0;
};

}  // namespace corvale::reliability
