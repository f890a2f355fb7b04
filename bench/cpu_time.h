#pragma once

#include <chrono>
#include <cstdint>
#include <map>

// CPU clocks and memory figures of this process. The machine the figures come from is
// shared and busy, so costs are taken as CPU time, which other processes do not inflate.
namespace corvale::perf {

using Seconds = std::chrono::duration<double>;

Seconds ProcessCpuTime();
Seconds ThreadCpuTime();
Seconds WallTime();
// CPU time of every thread of this process by thread ID (the scheduler's own account).
std::map<int, Seconds> CpuTimePerThread();
int CurrentThreadId();
// Peak resident set of this process so far, in KiB.
long PeakResidentKiB();

// Wall and process CPU time from construction to each Elapsed/Cpu call.
class Span {
public:
    Span() : wall_(WallTime()), cpu_(ProcessCpuTime()) {}
    Seconds Elapsed() const { return WallTime() - wall_; }
    Seconds Cpu() const { return ProcessCpuTime() - cpu_; }

private:
    Seconds wall_;
    Seconds cpu_;
};

}  // namespace corvale::perf
