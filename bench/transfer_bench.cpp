#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "image_maker.h"
#include "image_transfer_run.h"
#include "package/checked_package.h"

namespace corvale {
namespace {

// Command 138 writing a 256 KiB "UAMC" image on the zero-latency bus: the host's cost per
// byte, with the model and the bus (in this process) included. Process CPU time: the
// link's receive thread works too.
void BM_ImageTransferZeroLatency(benchmark::State& state) {
    maker::ImageSpec wanted;
    wanted.size = 256 * 1024;
    CheckedPackage package = CheckedPackage::Check(maker::MakeImage(wanted));
    if (!package.Accepted()) {
        state.SkipWithError("the image was refused");
        return;
    }
    for (auto _ : state) {
        const perf::TransferFigures figures = perf::WriteImages(package, virt::LinkTiming::ZeroLatency(), false);
        if (figures.result != 0) state.SkipWithError("the transfer failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wanted.size));
}
BENCHMARK(BM_ImageTransferZeroLatency)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace corvale
