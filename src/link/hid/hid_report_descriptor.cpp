#include "link/hid/hid_report_descriptor.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace corvale {
namespace {

// Item prefixes with the size bits masked off.
enum : std::uint8_t {
    kMainInput = 0x80,
    kMainOutput = 0x90,
    kGlobalReportSize = 0x74,
    kGlobalReportId = 0x84,
    kGlobalReportCount = 0x94,
    kGlobalPush = 0xA4,
    kGlobalPop = 0xB4,
    kLongItem = 0xFE,
};

struct Globals {
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint8_t reportId = 0;
};

// Larger than any report a HID device can declare; guards the bit sums against overflow.
constexpr std::uint64_t kMaxReportBits = 1u << 20;
constexpr std::size_t kMaxPushDepth = 16;

int LongestReport(const std::map<std::uint8_t, std::uint64_t>& bitsById) {
    std::uint64_t longest = 0;
    for (const auto& [id, bits] : bitsById) longest = std::max(longest, bits);
    return longest == 0 ? 0 : static_cast<int>((longest + 7) / 8) + 1;
}

}  // namespace

std::optional<HidReportLayout> ParseReportDescriptor(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr && size != 0) return std::nullopt;
    Globals globals;
    std::vector<Globals> stack;
    std::map<std::uint8_t, std::uint64_t> inputBits;
    std::map<std::uint8_t, std::uint64_t> outputBits;
    HidReportLayout layout;
    bool sawOutput = false;

    std::size_t pos = 0;
    while (pos < size) {
        const std::uint8_t prefix = data[pos++];
        if (prefix == kLongItem) {
            if (size - pos < 2) return std::nullopt;
            const std::size_t length = data[pos];
            pos += 2;
            if (size - pos < length) return std::nullopt;
            pos += length;
            continue;
        }
        static constexpr std::array<std::size_t, 4> kDataSize{0, 1, 2, 4};
        const std::size_t length = kDataSize[prefix & 3];
        if (size - pos < length) return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < length; ++i) value |= std::uint32_t{data[pos + i]} << (8 * i);
        pos += length;

        switch (prefix & 0xFC) {
        case kGlobalReportSize: globals.reportSize = value; break;
        case kGlobalReportCount: globals.reportCount = value; break;
        case kGlobalReportId:
            if (value == 0 || value > 255) return std::nullopt;
            globals.reportId = static_cast<std::uint8_t>(value);
            layout.numbered = true;
            break;
        case kGlobalPush:
            if (stack.size() == kMaxPushDepth) return std::nullopt;
            stack.push_back(globals);
            break;
        case kGlobalPop:
            if (stack.empty()) return std::nullopt;
            globals = stack.back();
            stack.pop_back();
            break;
        case kMainInput:
        case kMainOutput: {
            const std::uint64_t bits = std::uint64_t{globals.reportSize} * globals.reportCount;
            auto& sums = (prefix & 0xFC) == kMainInput ? inputBits : outputBits;
            std::uint64_t& sum = sums[globals.reportId];
            sum += bits;
            if (sum > kMaxReportBits) return std::nullopt;
            if ((prefix & 0xFC) == kMainOutput && !sawOutput) {
                sawOutput = true;
                layout.outputReportId = globals.reportId;
            }
            break;
        }
        default: break;
        }
    }
    layout.inputReportLength = LongestReport(inputBits);
    layout.outputReportLength = LongestReport(outputBits);
    return layout;
}

}  // namespace corvale
