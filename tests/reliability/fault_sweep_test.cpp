// A sample of the fault sweep: each fault at several points of an update, each cell followed
// by a fresh run of the program. corvale-fault-sweep (bench/) runs every cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "tests/reliability/fault_sweep.h"

namespace corvale::reliability {
namespace {

// One cell of the sample. `point` is matched as a prefix of the names in points_, so a row need
// not spell out whatever follows it in the full name.
struct SampleCell {
    const char* point;  // the start of the point's name
    SweepFault fault;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SampleCell; without it a failing cell would be printed as raw bytes.
void PrintTo(const SampleCell& cell, std::ostream* out) { *out << cell.point << ", " << FaultName(cell.fault); }

// Rows may share a point or a fault but not both, since CellName builds the test's name from the
// pair and GoogleTest demands unique names.
const SampleCell kSample[] = {
    {"mode switch", SweepFault::Abandoned},
    {"wait for update mode", SweepFault::PowerLoss},
    {"UAMC start", SweepFault::LostReply},
    {"UAMC data", SweepFault::PowerLoss},
    {"UAMC end", SweepFault::Replug},
    {"FWUP start", SweepFault::Replug},
    {"FWUP data", SweepFault::Abandoned},
    {"switch back", SweepFault::PowerLoss},
    {"switch back", SweepFault::Replug},
    {"the device's return", SweepFault::LostReply},
    {"request 50", SweepFault::Abandoned},
};

class FaultSweep : public ::testing::Test {
protected:
    // Runs once for each suite, FaultSweep and the parameterised one that inherits it, so the
    // fault-free update is not repeated for every cell.
    static void SetUpTestSuite() { points_ = SweepPoints(FaultFreeRequests()); }
    static std::vector<SweepPoint> points_;
};
std::vector<SweepPoint> FaultSweep::points_;

TEST_F(FaultSweep, TheFaultFreeUpdateReachesEveryPhaseBoundary) {
    std::vector<std::string> names;
    for (const SweepPoint& point : points_) names.push_back(point.name);
    for (const char* boundary : {"mode switch", "wait for update mode", "UAMC start", "UAMC data", "UAMC end",
                                 "FWUP start", "FWUP data", "FWUP end", "switch back", "the device's return",
                                 "request 25", "request 50"}) {
        // rfind with position 0 can match only at the start of the name, which makes it a prefix
        // test.
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(boundary, 0) == 0; }))
            << boundary << " missing from " << ::testing::PrintToString(names);
    }
}

class FaultSweepSample : public FaultSweep, public ::testing::WithParamInterface<SampleCell> {};

TEST_P(FaultSweepSample, EndsWithTheDeviceOnThePackagesVersions) {
    const SampleCell& cell = GetParam();
    // The first match wins: as the points are in request order, a prefix that fits several picks
    // the earliest.
    const auto point = std::find_if(points_.begin(), points_.end(),
                                    [&](const SweepPoint& p) { return p.name.rfind(cell.point, 0) == 0; });
    // Must be fatal, as the iterator is dereferenced next; an empty points_ ends here too.
    ASSERT_NE(point, points_.end()) << cell.point;
    const SweepOutcome outcome = RunSweepCell(*point, cell.fault);
    EXPECT_TRUE(outcome.passed) << point->name << ", " << FaultName(cell.fault) << ": " << outcome.Summary() << ": "
                                << outcome.problem;
}

// Test names may hold only letters, digits and underscores, so "the device's return" becomes
// "the_device_s_return", followed by the fault's name.
std::string CellName(const ::testing::TestParamInfo<SampleCell>& info) {
    std::string name = std::string(info.param.point) + "_" + FaultName(info.param.fault);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultSweepSample, ::testing::ValuesIn(kSample), CellName);

}  // namespace
}  // namespace corvale::reliability
