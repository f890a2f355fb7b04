// corvale-fault-sweep: every fault of the sweep at every point of an update, each followed by
// a fresh run of the program; prints the table of outcomes and the totals. Exit code 0 when
// every cell passed.
#include <chrono>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "tests/reliability/fault_sweep.h"

using corvale::reliability::FaultFreeRequests;
using corvale::reliability::FaultName;
using corvale::reliability::kSweepFaults;
using corvale::reliability::RunSweepCell;
using corvale::reliability::SweepOutcome;
using corvale::reliability::SweepPoint;
using corvale::reliability::SweepPoints;

int main() {
    const auto started = std::chrono::steady_clock::now();
    const std::vector<corvale::reliability::RequestHeader> requests = FaultFreeRequests();
    // With no request list there is nothing to place a fault on. Code 2 keeps this apart from code
    // 1, which means that cells failed.
    if (requests.empty()) {
        std::cerr << "the fault-free update did not end with the device on the package's versions\n";
        return 2;
    }
    const std::vector<SweepPoint> points = SweepPoints(requests);
    std::cout << "Fault-free update: " << requests.size() << " requests; " << points.size() << " fault points\n\n";

    std::cout << "| Fault point | Request |";
    for (auto fault : kSweepFaults) std::cout << " " << FaultName(fault) << " |";
    // The rule needs as many columns as the header above: two fixed ones and one for each fault.
    std::cout << "\n|---|---|";
    for (std::size_t i = 0; i < kSweepFaults.size(); ++i) std::cout << "---|";
    std::cout << "\n";

    int cells = 0;
    int passed = 0;
    std::vector<std::string> failures;
    for (const SweepPoint& point : points) {
        std::cout << "| " << point.name << " | " << point.request << " |";
        for (auto fault : kSweepFaults) {
            // Each cell is judged on its own; a failed one is recorded and the sweep goes on to
            // the next.
            const SweepOutcome outcome = RunSweepCell(point, fault);
            ++cells;
            if (outcome.passed) {
                ++passed;
                std::cout << " " << outcome.Summary() << " |";
            } else {
                std::cout << " **FAILED** " << outcome.Summary() << " |";
                // The problem text is held back until the table is complete, because printing it
                // here would break the row.
                failures.push_back(point.name + ", " + FaultName(fault) + ": " + outcome.problem);
            }
            // Flushing after each cell shows progress during a long run and keeps the finished
            // cells visible if the program dies in a later one.
            std::cout.flush();
        }
        std::cout << "\n";
    }

    // The cast drops the fraction, so 59.9 s prints as 59.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    // The factor 100.0 makes the division a floating-point one: 47 of 48 prints as 97.9.
    std::cout << "\nCells: " << cells << ", passed: " << passed << " (" << std::fixed << std::setprecision(1)
              << (cells ? 100.0 * passed / cells : 0.0) << " %), " << seconds << " s\n";
    for (const std::string& failure : failures) std::cout << "- " << failure << "\n";
    return failures.empty() ? 0 : 1;
}
