#pragma once

#include <cstdint>
#include <vector>

// One whole update as the program runs it: the update controller with its watcher,
// connection and update thread, a front end that accepts everything, and the virtual
// Corvale in normal mode with its own delays on a zero-latency virtual bus. Meant to run
// alone in a process of its own, whose peak resident memory is then that of the update.
namespace corvale::perf {

// The update's result: 0 when it succeeded; -100 when the device was never seen or no
// result came.
int RunWholeUpdate(const std::vector<std::uint8_t>& package);

}  // namespace corvale::perf
