#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
        tids_ = Tids();
        threads_ = tids_.size();
        // The directory listing itself holds one descriptor while it runs.
        descriptors_ = Count("/proc/self/fd");
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) residentKb_ = std::stol(line.substr(6));
        }
    }

    bool Known() const { return known_; }

    // The threads now in the process that were not there at `before` and are still there
    // after `deadline`, each as "tid (state)". A thread that has been joined may still be
    // listed for a moment: its joiner is let go before the kernel has removed it from the
    // process, so a thread that is on its way out is given time to go.
    static std::vector<std::string> LeftSince(const ThreadCensus& before, std::chrono::milliseconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            std::vector<std::string> left;
            for (const std::string& tid : Tids()) {
                if (before.tids_.count(tid) == 0) left.push_back(tid + " (" + State(tid) + ")");
            }
            if (left.empty() || std::chrono::steady_clock::now() >= until) return left;
            // The kernel announces no such departure: look again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::size_t Threads() const { return threads_; }
    std::size_t Descriptors() const { return descriptors_; }
    long ResidentKb() const { return residentKb_; }

private:
    static std::set<std::string> Tids() {
        std::set<std::string> tids;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            tids.insert(it->path().filename().string());
        }
        return tids;
    }
    // The state letter and the kernel function the thread waits in.
    static std::string State(const std::string& tid) {
        const std::string dir = "/proc/self/task/" + tid + "/";
        std::string stat, wchan;
        std::getline(std::ifstream(dir + "stat"), stat);
        std::getline(std::ifstream(dir + "wchan"), wchan);
        const std::size_t close = stat.rfind(')');
        const std::string state = close != std::string::npos && close + 2 < stat.size() ? stat.substr(close + 2, 1) : "?";
        return state + ", " + (wchan.empty() ? "-" : wchan);
    }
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
    std::set<std::string> tids_;
};

}  // namespace corvale::reliability
