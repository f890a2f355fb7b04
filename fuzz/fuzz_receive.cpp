// The receive thread of a link fed arbitrary input reports. Input: one byte N, then 64-byte
// reports. The first request releases the first N % 64 reports, the second (which also waits
// for a completion notification) the rest; a third finds the device gone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/scripted_hid.h"
#include "fuzz/settling_clock.h"
#include "link/hid/corvale_identity.h"
#include "link/framing/report_link.h"
#include "base/result_codes.h"
#include "link/hid/default_hid_backend.h"
#include "base/default_clock.h"

using namespace corvale;

namespace {

fuzz::ScriptedHid& Hid() {
    static fuzz::ScriptedHid hid;
    return hid;
}

// Touches every byte the link hands over, so that a length beyond the data shows.
volatile unsigned sink = 0;
void OnText(int code, const char* text, int length) {
    unsigned sum = static_cast<unsigned>(code);
    for (int i = 0; i < length; ++i) sum += static_cast<unsigned char>(text[i]);
    if (text[length - 1] != '\0') std::abort();
    sink = sink + sum;
}
void OnNotify(int kind, int value) { sink = sink + static_cast<unsigned>(kind + value); }

bool Known(int result) {
    // A response shorter than its header declares (a report lost before its last) is refused.
    return result == kOk || result == kTimeout || result == kLinkStopped || result == kBadStatus || result == kBadReply;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static fuzz::SettlingClock clock(Hid());
    InstallClock(&clock);
    InstallHidBackend(&Hid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const std::size_t first = input.Byte() % 64;
    std::vector<std::vector<fuzz::Report>> batches;
    batches.push_back(input.Reports(first));
    batches.push_back(input.Reports(2048));
    Hid().Load(std::move(batches));

    ReportLink link;
    if (!link.port.Open(kCorvaleVendorId, kProductIdNormal, kReportDataLength, kReportDataLength, 0)) std::abort();
    link.textCallback.store(&OnText);
    link.notifyCallback.store(&OnNotify);
    if (!link.StartReceiving()) std::abort();
    {
        std::lock_guard<std::mutex> lock(link.linkLock);
        std::uint8_t* request = link.requestBuffer();
        const std::uint8_t header[8] = {2, 0x07, 0x00, 0, 0, 0, 0, 0};
        std::copy(header, header + 8, request);
        int result = link.SendRequest(request, 8, 5000);
        if (!Known(result)) std::abort();
        if (result == kOk && (link.responseSize() == 0 || link.responseSize() > ReportLink::kBufferSize)) std::abort();

        link.ArmCompletion();
        std::fill(request, request + 200, 0x5A);
        const std::uint8_t write[8] = {0, 0x07, 0x00, 0, 0, 0, 192, 0};
        std::copy(write, write + 8, request);
        result = link.SendRequest(request, 200, 5000);
        if (!Known(result)) std::abort();
        result = link.WaitCompletion(5000);
        if (result != kOk && result != kTimeout && result != kLinkStopped) std::abort();

        std::copy(header, header + 8, request);
        if (link.SendRequest(request, 8, 5000) != kLinkStopped) std::abort();
    }
    link.Teardown();
    return 0;
}
