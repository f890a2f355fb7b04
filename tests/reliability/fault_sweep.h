#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/reliability/request_tap.h"

// The fault sweep: one whole update of a two-image package against the virtual Corvale,
// struck at one point by one fault, then a fresh run of the program with the same package
// on the same device. A cell passes when the device ends in normal mode on the package's
// versions, and a first run that reported success had already left it there.
namespace corvale::reliability {

enum class SweepFault {
    Abandoned,  // the program dies in the middle of the request: the device hears no more of it
    PowerLoss,  // the device loses power while it works on the request
    Replug,     // the device is unplugged before its reply and plugged in again
    LostReply,  // the device takes the request; its reply never reaches the host
};
inline constexpr std::array kSweepFaults{SweepFault::Abandoned, SweepFault::PowerLoss, SweepFault::Replug,
                                         SweepFault::LostReply};
const char* FaultName(SweepFault fault);

// Where a fault strikes: the n-th request from Start on (from 1), which the fault-free
// update makes as `expected`.
struct SweepPoint {
    std::string name;
    int request = 0;
    RequestHeader expected;
};

// "UAMC" of 50 data blocks and "FWUP" of 30, newer than the device's firmware.
const std::vector<std::uint8_t>& SweepPackage();

// The requests of a fault-free update, from Start until the device is back and read; empty
// when that update does not end with the device on the package's versions.
std::vector<RequestHeader> FaultFreeRequests();
// The phase boundaries (mode switch, wait for update mode, each image's start, middle data
// block and end, switch back, the device's return) and every 25th request, in request order.
std::vector<SweepPoint> SweepPoints(const std::vector<RequestHeader>& requests);

struct SweepOutcome {
    bool passed = false;
    // The first run's result; none when it died before one.
    std::optional<int> firstResult;
    bool freshFoundDevice = false;
    // The fresh run's result; none when it found nothing to update.
    std::optional<int> freshResult;
    std::string problem;  // why the cell failed

    // "first -> fresh", as "-15 -> 0", "0 -> current", "died -> 0"; "-" for a fresh run
    // that never found the device.
    std::string Summary() const;
};

SweepOutcome RunSweepCell(const SweepPoint& point, SweepFault fault);

}  // namespace corvale::reliability
