// Consecutive updates against the virtual Corvale, each with a fault plan drawn from a seeded
// generator (or none): every outcome must be the one its plan explains, and the process must
// end the run holding no more threads, descriptors or memory than after its warm-up.
// The seed is printed; CORVALE_SOAK_SEED=<seed> replays a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>

#include "tests/reliability/fault_cell.h"
#include "tests/reliability/scales.h"
#include "tests/reliability/thread_census.h"
#include "tests/reliability/update_rig.h"

namespace corvale::reliability {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsFlat = false;  // the sanitizer's quarantine holds freed memory back
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMemoryIsFlat = false;
#else
constexpr bool kMemoryIsFlat = true;
#endif
#else
constexpr bool kMemoryIsFlat = true;
#endif

constexpr int kWarmUpUpdates = 5;
constexpr long kResidentGrowthLimitKb = 8 * 1024;

std::uint32_t SoakSeed() {
    if (const char* text = std::getenv("CORVALE_SOAK_SEED")) return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
    return std::random_device{}();
}

// One update with `cell` (none: fault-free); failures name the run and its plan.
void RunOne(int run, const FaultCell* cell, std::map<std::string, int>& outcomes) {
    const std::string plan = cell ? cell->Name() : "fault-free";
    SCOPED_TRACE("update " + std::to_string(run) + ", plan: " + plan);
    ReliabilityClock clock(0, kSleepMicrosPerMs, ReliabilityWaits());
    UpdateRig rig(clock);
    ASSERT_TRUE(rig.StartUp(kStartUpDeadline));
    if (cell) cell->arm(rig);
    const RunOutcome outcome = rig.Update(kCellDeadline);

    ASSERT_TRUE(outcome.resultArrived);
    const std::vector<int> expected = cell ? cell->results : std::vector<int>{0};
    EXPECT_NE(std::find(expected.begin(), expected.end(), outcome.result), expected.end())
        << "result " << outcome.result;
    EXPECT_TRUE(outcome.result == 0 ? outcome.frontEndSucceeded : outcome.frontEndFailed);
    const bool sent = !cell || cell->switchBack == SwitchBack::Sent;
    EXPECT_EQ(outcome.switchesBack, sent ? 1 : 0);
    EXPECT_TRUE(outcome.connectionClosed && outcome.threadsJoined);
    if (!cell) {
        EXPECT_TRUE(outcome.violations.empty()) << outcome.violations.front();
    }
    ++outcomes[std::to_string(outcome.result)];
}

TEST(SoakTest, ConsecutiveUpdatesWithSeededFaultsLeaveNothingBehind) {
    const std::uint32_t seed = SoakSeed();
    std::cout << "soak seed " << seed << " (replay with CORVALE_SOAK_SEED=" << seed << "), " << CORVALE_SOAK_UPDATES
              << " updates\n";
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);

    // The quick cells only: the soak is about many runs, the matrix about every time-out.
    std::vector<const FaultCell*> cells;
    for (const FaultCell& cell : FaultCells()) {
        if (!cell.slow && cell.phase != "none") cells.push_back(&cell);
    }
    auto draw = [&]() -> const FaultCell* {
        // About a third of the updates run without a fault.
        if (std::uniform_int_distribution<int>(0, 2)(random) == 0) return nullptr;
        return cells[std::uniform_int_distribution<std::size_t>(0, cells.size() - 1)(random)];
    };

    std::map<std::string, int> outcomes;
    for (int run = 0; run < kWarmUpUpdates; ++run) {
        RunOne(run, nullptr, outcomes);
        if (HasFatalFailure()) return;
    }
    const ThreadCensus start;
    for (int run = 0; run < CORVALE_SOAK_UPDATES; ++run) {
        RunOne(kWarmUpUpdates + run, draw(), outcomes);
        if (HasFatalFailure()) return;
    }
    const ThreadCensus end;

    std::cout << "outcomes:";
    for (const auto& [result, count] : outcomes) std::cout << " " << result << " x" << count;
    std::cout << "\n";
    if (!start.Known()) return;
    std::cout << "threads " << start.Threads() << " -> " << end.Threads() << ", descriptors " << start.Descriptors()
              << " -> " << end.Descriptors() << ", VmRSS " << start.ResidentKb() << " kB -> " << end.ResidentKb()
              << " kB\n";
    const std::vector<std::string> left = ThreadCensus::LeftSince(start, std::chrono::seconds(10));
    EXPECT_TRUE(left.empty()) << "threads left behind: " << ::testing::PrintToString(left);
    // A leak only grows the count; under Wine the process's own descriptors (the server's
    // cached ones) also come and go, so fewer at the end is no fault.
    EXPECT_LE(end.Descriptors(), start.Descriptors());
    if (kMemoryIsFlat) {
        EXPECT_LE(end.ResidentKb() - start.ResidentKb(), kResidentGrowthLimitKb);
    }
}

}  // namespace
}  // namespace corvale::reliability
