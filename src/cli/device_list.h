#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The Corvales on the bus as the HID backend lists them, for `list`, `status --json` and the
// choice of one device among several.
namespace corvale::cli {

struct FoundDevice {
    std::string path;      // hidraw node or Windows device path; changes with a mode switch
    std::uint16_t productId = 0;
    int mode = 0;          // 1 normal, 2 update
};

// Every interface of a Corvale that answers to opening, in the backend's order.
std::vector<FoundDevice> FindCorvales();

}  // namespace corvale::cli
