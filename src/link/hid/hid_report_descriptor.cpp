/*
 * Walks a HID report descriptor item by item and adds up how many bits each report ID carries in
 * each direction, separately per top-level collection. ParseReportCollections keeps the running
 * item state and turns the sums into layouts through LongestReport once the whole descriptor has
 * been read, so a malformed tail discards everything before it. ParseReportDescriptor runs the
 * same parse and picks a single layout from the result.
 */
#include "link/hid/hid_report_descriptor.h"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "link/hid/hid_backend.h"

namespace corvale {
namespace {

// Item prefixes with the size bits masked off.
enum : std::uint8_t {
    kMainInput = 0x80,
    kMainOutput = 0x90,
    kMainCollection = 0xA0,
    kMainFeature = 0xB0,
    kMainEndCollection = 0xC0,
    kGlobalUsagePage = 0x04,
    kGlobalReportSize = 0x74,
    kGlobalReportId = 0x84,
    kGlobalReportCount = 0x94,
    kGlobalPush = 0xA4,
    kGlobalPop = 0xB4,
    kLocalUsage = 0x08,
    // Compared with the whole prefix byte before the size bits are masked off; the other values
    // are matched after masking.
    kLongItem = 0xFE,
};

// State that carries over from one main item to the next until it is changed. Push and Pop save
// and restore it as a whole, report ID included.
struct Globals {
    std::uint16_t usagePage = 0;
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint8_t reportId = 0;
};

// Bits of each report of one top-level collection, by report ID.
struct CollectionBits {
    std::uint16_t usagePage = 0;
    std::map<std::uint8_t, std::uint64_t> input;
    std::map<std::uint8_t, std::uint64_t> output;
};

// Larger than any report a HID device can declare; guards the bit sums against overflow.
constexpr std::uint64_t kMaxReportBits = 1u << 20;
constexpr std::size_t kMaxPushDepth = 16;

// The longest report's length in bytes with the ID byte, and its ID (the first of equals).
std::pair<int, std::uint8_t> LongestReport(const std::map<std::uint8_t, std::uint64_t>& bitsById) {
    std::uint64_t longest = 0;
    std::uint8_t id = 0;
    for (const auto& [reportId, bits] : bitsById) {
        // The map is ordered by ID and the comparison is strict, so the lowest ID wins a tie.
        // Reports of zero bits are never chosen.
        if (bits > longest) {
            longest = bits;
            id = reportId;
        }
    }
    // Rounds up to whole bytes, then adds the ID byte: 504 bits give 63 + 1 = 64, and 1 bit gives
    // 2.
    return {longest == 0 ? 0 : static_cast<int>((longest + 7) / 8) + 1, id};
}

}  // namespace

std::optional<std::vector<HidReportLayout>> ParseReportCollections(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr && size != 0) return std::nullopt;
    Globals globals;
    std::vector<Globals> stack;
    std::vector<CollectionBits> collections;
    std::size_t depth = 0;
    // Kept outside Globals so that a Pop cannot undo it: one report ID anywhere numbers the whole
    // descriptor.
    bool numbered = false;
    // The page of the first Usage since the last main item: an extended (4-byte) usage names
    // its own page in its upper half.
    bool usageSeen = false;
    std::uint16_t usagePage = 0;

    std::size_t pos = 0;
    while (pos < size) {
        const std::uint8_t prefix = data[pos++];
        if (prefix == kLongItem) {
            // pos never passes size, so these unsigned subtractions cannot wrap. The first byte is
            // the data length, the second a tag that is skipped with the data.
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
        // Little-endian and without sign extension: 06 00 FF gives the value 0xFF00.
        for (std::size_t i = 0; i < length; ++i) value |= std::uint32_t{data[pos + i]} << (8 * i);
        pos += length;

        const std::uint8_t item = prefix & 0xFC;
        switch (item) {
        case kGlobalUsagePage: globals.usagePage = static_cast<std::uint16_t>(value); break;
        case kGlobalReportSize: globals.reportSize = value; break;
        case kGlobalReportCount: globals.reportCount = value; break;
        case kGlobalReportId:
            if (value == 0 || value > 255) return std::nullopt;
            globals.reportId = static_cast<std::uint8_t>(value);
            numbered = true;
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
        case kLocalUsage:
            // A short usage takes the page in force at this point, so a later Usage Page item does
            // not alter it. A 4-byte value of 0xFF000001 gives page 0xFF00.
            if (!usageSeen) usagePage = length == 4 ? static_cast<std::uint16_t>(value >> 16) : globals.usagePage;
            usageSeen = true;
            break;
        case kMainCollection:
            // Only a collection opened at depth 0 gets an entry; nested ones add their reports to
            // it.
            if (depth++ == 0) collections.push_back({usageSeen ? usagePage : globals.usagePage, {}, {}});
            usageSeen = false;
            break;
        case kMainEndCollection:
            if (depth == 0) return std::nullopt;
            --depth;
            usageSeen = false;
            break;
        case kMainInput:
        case kMainOutput: {
            usageSeen = false;
            // Items outside every collection belong to no collection an application could use.
            if (depth == 0) break;
            // Widened before multiplying: even two 32-bit maxima plus an earlier sum, at most
            // kMaxReportBits, fit in 64 bits.
            const std::uint64_t bits = std::uint64_t{globals.reportSize} * globals.reportCount;
            CollectionBits& collection = collections.back();
            // Items of one report ID add up even when other IDs come between them. An item of zero
            // bits still creates an entry.
            std::uint64_t& sum = (item == kMainInput ? collection.input : collection.output)[globals.reportId];
            sum += bits;
            if (sum > kMaxReportBits) return std::nullopt;
            break;
        }
        case kMainFeature: usageSeen = false; break;
        default: break;
        }
    }
    if (depth != 0) return std::nullopt;

    std::vector<HidReportLayout> layouts;
    for (const CollectionBits& collection : collections) {
        HidReportLayout layout;
        layout.usagePage = collection.usagePage;
        layout.numbered = numbered;
        layout.inputReportLength = LongestReport(collection.input).first;
        std::tie(layout.outputReportLength, layout.outputReportId) = LongestReport(collection.output);
        for (const auto& [id, bits] : collection.input) {
            // Leaves out the IDs whose items declared no bits.
            if (bits > 0) layout.inputReportIds.set(id);
        }
        layouts.push_back(layout);
    }
    return layouts;
}

std::optional<HidReportLayout> ParseReportDescriptor(const std::uint8_t* data, std::size_t size) {
    auto collections = ParseReportCollections(data, size);
    if (!collections) return std::nullopt;
    // A well-formed descriptor without collections yields an empty layout, distinct from the
    // nullopt of a malformed one.
    if (collections->empty()) return HidReportLayout{};
    auto vendor = std::find_if(collections->begin(), collections->end(),
                               [](const HidReportLayout& c) { return IsVendorDefinedUsagePage(c.usagePage); });
    return vendor != collections->end() ? *vendor : collections->front();
}

}  // namespace corvale
