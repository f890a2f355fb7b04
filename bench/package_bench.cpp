/*
 * Times the CRC, the check of one image and the check of a whole package with Google Benchmark.
 * Inputs are built before the timed loops, and the bytes handled are reported so that the results
 * also show throughput.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "image_maker.h"
#include "package/checked_package.h"
#include "package/crc16.h"
#include "package/firm_file.h"

namespace corvale {
namespace {

void BM_Crc16FiveMiB(benchmark::State& state) {
    std::vector<std::uint8_t> data(5 * 1024 * 1024);
    // A fixed pattern (7, 138, 13, ...) gives each run the same input.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc16(data.data(), static_cast<std::uint32_t>(data.size())));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc16FiveMiB)->Unit(benchmark::kMillisecond);

void BM_CheckImageDefaultUamc(benchmark::State& state) {
    std::vector<std::uint8_t> image = maker::MakeImage(maker::DefaultPackageSpecs()[0]);
    for (auto _ : state) {
        // A new checker per pass keeps one pass's state out of the next.
        CFirmFile checker;
        const int result = checker.CheckImage(image.data(), static_cast<std::uint32_t>(image.size()));
        // A refusal marks the benchmark as failed, since the time of a check that ended early
        // would mislead.
        if (result != kCheckAccepted) state.SkipWithError("the default UAMC image was refused");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_CheckImageDefaultUamc)->Unit(benchmark::kMillisecond);

// The programs hand the bytes they read to the check: the copy here stands for that read.
void BM_CheckDefaultPackage(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = maker::MakeDefaultPackage();
    for (auto _ : state) {
        CheckedPackage package = CheckedPackage::Check(bytes);
        if (!package.Accepted()) state.SkipWithError("the default package was refused");
        // Using the result keeps the compiler from dropping the work.
        benchmark::DoNotOptimize(package.Image(kImageUamc));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CheckDefaultPackage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvale
