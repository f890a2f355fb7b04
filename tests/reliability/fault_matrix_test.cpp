// Every fault the virtual Corvale can inject, at every phase of an update, through the real
// connection, update thread and controller. Each cell also writes its row of the table
// fault_matrix.md in the build tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/reliability/fault_cell.h"
#include "tests/reliability/scales.h"
#include "tests/reliability/thread_census.h"
#include "tests/reliability/update_rig.h"

namespace corvale::reliability {
namespace {

namespace fs = std::filesystem;

// Joins the allowed codes for messages and table cells: -11, -7 and -4 become "-11 or -7 or -4".
std::string Codes(const std::vector<int>& codes) {
    std::string text;
    for (int code : codes) text += (text.empty() ? "" : " or ") + std::to_string(code);
    return text;
}

const char* SwitchBackText(SwitchBack back) {
    switch (back) {
    case SwitchBack::Sent: return "received";
    case SwitchBack::NotSent: return "not sent";
    case SwitchBack::Unreceivable: return "sent, device cannot take it";
    }
    // Reached only by a value outside the enumerators, as each of them returns above.
    return "";
}

// Rows live one file per cell, so that cells run in parallel processes; every cell then
// rebuilds the table from all rows present.
void WriteRow(std::size_t index, const std::string& row) {
    const fs::path dir = fs::path(CORVALE_RELIABILITY_OUTPUT_DIR) / "fault_matrix_rows";
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::string name = std::to_string(index);
    // Pads the index to three digits, so 7 becomes "007.md" and sorting by path below gives the
    // cell order up to index 999. The size test keeps the unsigned subtraction from wrapping for
    // longer numbers.
    name = std::string(name.size() < 3 ? 3 - name.size() : 0, '0') + name + ".md";
    // The unnamed stream closes at the end of the statement, so this cell's row is in its file
    // before the directory is read.
    std::ofstream(dir / name) << row << "\n";

    std::vector<fs::path> rows;
    // The stem of every entry is read as a number and stoul throws on anything else, so nothing
    // but row files may be put into this directory.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        // Rows of cells that no longer exist stay out of the table.
        if (std::stoul(entry.path().stem().string()) < FaultCells().size()) rows.push_back(entry.path());
    }
    std::sort(rows.begin(), rows.end());
    std::ostringstream table;
    table << "| Phase | Fault | Expected result | Result | Switch back | Front end | Closed, joined | Time (ms) |\n"
          << "|---|---|---|---|---|---|---|---|\n";
    for (const fs::path& path : rows) {
        std::ifstream in(path);
        std::string line;
        // A row file that another process has created but not yet filled gives no line and is
        // passed over.
        if (std::getline(in, line)) table << line << "\n";
    }
    const fs::path out = fs::path(CORVALE_RELIABILITY_OUTPUT_DIR) / "fault_matrix.md";
    // The index in the temporary name keeps parallel cells from writing to the same file. The
    // rename then swaps in a whole table, so a reader does not meet a half-written one.
    const fs::path temp = out.string() + "." + std::to_string(index) + ".tmp";
    std::ofstream(temp) << table.str();
    fs::rename(temp, out, ec);
}

class FaultMatrixTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FaultMatrixTest, EndsWithItsResultAndAFrontEndThatCanOnlyClose) {
    const FaultCell& cell = FaultCells()[GetParam()];
    SCOPED_TRACE(cell.Name());
    // A first thread lets a sanitizer start its own background thread before the count.
    std::thread([] {}).join();
    const ThreadCensus before;
    // Declared outside the block so that it outlives the rig. Rig and clock are gone before the
    // threads are counted.
    RunOutcome outcome;
    {
        ReliabilityClock clock(0, kSleepMicrosPerMs, ReliabilityWaits());
        UpdateRig rig(clock);
        ASSERT_TRUE(rig.StartUp(kStartUpDeadline));
        cell.arm(rig);
        outcome = rig.Update(kCellDeadline);
    }

    // An ASSERT leaves the test at once, so a cell without a result writes no row and an older row
    // file stays as it was.
    ASSERT_TRUE(outcome.resultArrived) << "no result within " << kCellDeadline.count() << " s";
    EXPECT_NE(std::find(cell.results.begin(), cell.results.end(), outcome.result), cell.results.end())
        << "result " << outcome.result << ", expected " << Codes(cell.results);
    // Success is required of the front end only if 0 is the sole allowed result. A list that mixed
    // 0 with failures would be held to the failure branch.
    if (cell.results == std::vector<int>{0}) {
        EXPECT_TRUE(outcome.frontEndSucceeded);
    } else {
        EXPECT_TRUE(outcome.frontEndFailed) << "status 4006 with the next step";
    }
    // Counts switches the device received, so NotSent and Unreceivable both expect 0.
    EXPECT_EQ(outcome.switchesBack, cell.switchBack == SwitchBack::Sent ? 1 : 0);
    EXPECT_TRUE(outcome.connectionClosed);
    EXPECT_TRUE(outcome.threadsJoined);
    if (before.Known()) {
        // A joined thread can stay listed by the system for a moment. The first look is taken at
        // once and merely printed, while the test fails on what is still there after up to ten
        // seconds.
        const std::vector<std::string> atEnd = ThreadCensus::LeftSince(before, std::chrono::milliseconds(0));
        const std::vector<std::string> left = ThreadCensus::LeftSince(before, std::chrono::seconds(10));
        EXPECT_TRUE(left.empty()) << "threads left behind: " << ::testing::PrintToString(left);
        if (!atEnd.empty() && left.empty()) {
            std::cout << "joined, still listed at the end of the cell: " << ::testing::PrintToString(atEnd) << "\n";
        }
    }
    if (cell.phase == "none") {
        // The message is evaluated only when the expectation fails, and then the list has a front
        // element.
        EXPECT_TRUE(outcome.violations.empty()) << outcome.violations.front();
    }

    const bool passed = !::testing::Test::HasFailure();
    std::ostringstream row;
    row << "| " << cell.phase << " | " << cell.fault << " | " << Codes(cell.results) << " | " << outcome.result
        << (passed ? "" : " **FAILED**") << " | " << SwitchBackText(cell.switchBack) << " ("
        << outcome.switchesBack << ") | " << (outcome.frontEndFailed ? "4006, next step" : outcome.frontEndSucceeded ? "4005, only Close" : "other")
        << " | " << (outcome.connectionClosed && outcome.threadsJoined ? "yes" : "no") << " | "
        << outcome.elapsed.count() << " |";
    WriteRow(GetParam(), row.str());
}

std::string CellName(const ::testing::TestParamInfo<std::size_t>& info) {
    // GoogleTest wants unique names of letters, digits and underscores. The index keeps them
    // unique even if two cells read alike after replacement: cell 0 becomes
    // "0_none__fault_free_update".
    std::string name = std::to_string(info.param) + "_" + FaultCells()[info.param].Name();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrixTest, ::testing::Range<std::size_t>(0, FaultCells().size()), CellName);

}  // namespace
}  // namespace corvale::reliability
