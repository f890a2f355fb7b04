// The report-descriptor parser fed arbitrary bytes: the descriptor comes from the device.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "link/hid/hid_report_descriptor.h"

using namespace corvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto layout = ParseReportDescriptor(data, size);
    if (!layout) return 0;
    // At most 2^20 bits of report, plus the report-ID byte.
    constexpr int kLongest = (1 << 17) + 1;
    for (int length : {layout->inputReportLength, layout->outputReportLength}) {
        if (length < 0 || length == 1 || length > kLongest) std::abort();
    }
    if (!layout->numbered && layout->outputReportId != 0) std::abort();
    return 0;
}
