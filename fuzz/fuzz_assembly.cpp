// The assembly of responses, notifications and texts fed input reports directly, on the
// calling thread: no port, no receive thread and no clock, so that one input costs
// microseconds (the `receive` target keeps the threads and their interleavings).
// Input: one byte N, then records of a repeat byte R and a 64-byte report that is handed over
// R % 64 + 1 times, so that an input of a few kilobytes reaches past the assembly limit
// (1,041 reports). A completion is armed at the start and again after the first N % 64
// reports. One link serves every input (its buffers cost more than the assembly).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "link/framing/report_link.h"

using namespace corvale;

namespace {

// Touches every byte the link hands over, so that a length beyond the data shows.
volatile unsigned sink = 0;
void OnText(int code, const char* text, int length) {
    if (length < 1 || length > 65535 || text[length - 1] != '\0') std::abort();
    unsigned sum = static_cast<unsigned>(code);
    for (int i = 0; i < length; ++i) sum += static_cast<unsigned char>(text[i]);
    sink = sink + sum;
}
void OnNotify(int kind, int value) { sink = sink + static_cast<unsigned>(kind + value); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const std::size_t armAfter = input.Byte() % 64;

    static ReportLink link;
    link.ResetAssembly();
    link.ArmCompletion();
    link.textCallback.store(&OnText);
    link.notifyCallback.store(&OnNotify);
    std::size_t handed = 0;
    while (!input.Empty()) {
        const int repeat = input.Byte() % 64 + 1;
        const fuzz::Report report = input.NextReport();
        for (int i = 0; i < repeat; ++i, ++handed) {
            if (handed == armAfter) link.ArmCompletion();
            link.HandleInputReport(report.data());
        }
    }
    return 0;
}
