/*
 * Turns the kernel's clocks and per-process records into plain seconds and KiB, so that a caller
 * gets a cost by subtracting two readings.
 */
#include "cpu_time.h"

#include <dirent.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace corvale::perf {
namespace {

Seconds Read(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return Seconds(static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9);
}

}  // namespace

Seconds ProcessCpuTime() { return Read(CLOCK_PROCESS_CPUTIME_ID); }
Seconds ThreadCpuTime() { return Read(CLOCK_THREAD_CPUTIME_ID); }
Seconds WallTime() { return Read(CLOCK_MONOTONIC); }

std::map<int, Seconds> CpuTimePerThread() {
    std::map<int, Seconds> times;
    DIR* tasks = opendir("/proc/self/task");
    // An unreadable directory gives an empty map rather than an error.
    if (!tasks) return times;
    while (const dirent* entry = readdir(tasks)) {
        const int tid = std::atoi(entry->d_name);
        // The entries "." and ".." convert to 0 and drop out here.
        if (tid <= 0) continue;
        // First field: nanoseconds spent running.
        std::ifstream schedstat(std::string("/proc/self/task/") + entry->d_name + "/schedstat");
        double ns = 0;
        // A thread that ended after the listing has no file left to read; the extraction fails and
        // it gets no entry.
        if (schedstat >> ns) times[tid] = Seconds(ns * 1e-9);
    }
    closedir(tasks);
    return times;
}

int CurrentThreadId() { return static_cast<int>(gettid()); }

long PeakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace corvale::perf
