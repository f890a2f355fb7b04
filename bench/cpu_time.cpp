#include "cpu_time.h"

#include <sys/resource.h>
#include <time.h>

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

long PeakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace corvale::perf
