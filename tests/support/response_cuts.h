#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// How a response is cut into input reports, by the length of its payload: the first report
// (0x83) holds the 8-byte header and 55 payload bytes, every further one 63; the report with
// the last byte is a last report (0x85) unless it is the first, those between are middle
// reports (0x84). The device model cuts its responses so, and the host's link puts them back
// together so.
namespace corvale::test_support {

struct ResponseCut {
    std::size_t payload;
    std::vector<std::uint8_t> types;
};

inline const std::vector<ResponseCut>& ResponseCuts() {
    static const std::vector<ResponseCut> cuts = [] {
        std::vector<std::uint8_t> longest(17, 0x84);
        longest.front() = 0x83;
        longest.back() = 0x85;
        return std::vector<ResponseCut>{
            {0, {0x83}},
            {55, {0x83}},
            {56, {0x83, 0x85}},
            {118, {0x83, 0x85}},
            {119, {0x83, 0x84, 0x85}},
            {1024, longest},
        };
    }();
    return cuts;
}

}  // namespace corvale::test_support
