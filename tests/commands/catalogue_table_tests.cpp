/*
 * Derives the expected traffic of the catalogue's commands from a text listing and compares it
 * with what the program sends and stores. ParseListing turns each usable entry into an Expected,
 * through FromShape for the regular shapes and FromTable for those marked T. The main test then
 * fills the block with a pattern, runs the command, and builds the request and the final block
 * that the Expected predicts. The commands share one device and run in ascending number order, so
 * a Read can meet data that an earlier Write stored. A separate test checks the program's table
 * for gaps, duplicates and failed lookups.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/result_codes.h"
#include "tests/commands/catalogue_fixture.h"

// Every command of the catalogue against the virtual Corvale: the request it sends, the reply
// it accepts, and the block positions it fills, checked against the catalogue as the device's
// documentation lists it (parsed here, not taken from the program's own table).
namespace corvale {
namespace {

using test_support::Bytes;
using test_support::CatalogueTest;
using test_support::WireMessages;

// Number, kind, code and shape of every command, as the device's documentation lists them.
constexpr const char* kListing =
    "0: R 0x0000 T; 1: W 0x0001 A; 2: R 0x0001 C; 3: W 0x0002 A; 4: R 0x0002 C; 5: W 0x0018 H; 6: R 0x0018 I; 7: W 0x0003 A; "
    "8: W 0x0019 B; 9: W 0x0004 A; 10: R 0x0005 T; 11: R 0x0006 T; 12: R 0x0007 I; 13: R 0x0008 I; 14: R 0x0009 E; 15: W 0x000A A; "
    "16: R 0x000A C; 17: W 0x000B J; 18: R 0x000B T; 19: W 0x000C D; 20: W 0x000D A; 21: R 0x000D C; 22: W 0x000E D; 23: W 0x000F H; "
    "24: R 0x000F I; 25: W 0x0010 A; 26: R 0x0010 C; 27: W 0x0011 A; 28: R 0x0011 C; 29: W 0x0012 A; 30: R 0x0012 C; 31: W 0x0013 D; "
    "32: R 0x0013 E; 33: W 0x0014 A; 34: R 0x0014 C; 35: W 0x0015 A; 36: R 0x0015 C; 37: W 0x0016 T; 38: R 0x0016 C; 39: W 0x0017 F; "
    "40: R 0x0017 G; 41: W 0x001A A; 42: R 0x001A C; 43: W 0x001B J; 44: R 0x001B T; 45: W 0x001C H; 46: R 0x001C T; 47: W 0x001D H; "
    "48: R 0x001D I; 49: W 0x0100 B; 50: W 0x0101 A; 51: R 0x0101 C; 52: W 0x0102 F; 53: R 0x0102 G; 54: W 0x0103 F; 55: R 0x0103 G; "
    "56: W 0x0104 D; 57: R 0x0104 E; 58: W 0x0105 F; 59: R 0x0105 G; 60: W 0x0106 T; 61: R 0x0106 T; 62: W 0x0107 D; 63: R 0x0107 E; "
    "64: W 0x0108 D; 65: R 0x0108 E; 66: W 0x0109 D; 67: R 0x0109 E; 68: W 0x010A A; 69: R 0x010A C; 70: W 0x0113 T; 71: R 0x0113 T; "
    "72: W 0x010B A; 73: R 0x010B C; 74: W 0x010C H; 75: R 0x010C I; 76: W 0x010D A; 77: R 0x010D C; 78: W 0x010E A; 79: R 0x010E C; "
    "80: W 0x010F A; 81: R 0x010F C; 82: W 0x0110 A; 83: R 0x0110 C; 84: W 0x0111 A; 85: R 0x0111 C; 86: W 0x0112 A; 87: R 0x0112 C; "
    "88: W 0x0114 A; 89: R 0x0114 C; 90: W 0x0115 A; 91: R 0x0115 C; 92: W 0x0116 A; 93: R 0x0116 C; 94: W 0x0117 A; 95: R 0x0117 C; "
    "96: W 0x0118 D; 97: R 0x0118 E; 98: W 0x0119 J; 99: R 0x0119 T; 100: W 0x011A D; 101: R 0x011A E; 102: R 0x0200 G; 103: R 0x0201 G; "
    "104: R 0x0202 C; 105: R 0x0203 E; 106: R 0x0204 T; 107: R 0x0205 T; 108: R 0x0206 G; 109: R 0x0207 I; 110: R 0x0300 I; 111: R 0x0301 T; "
    "112: W 0x0303 D; 113: R 0x0303 E; 114: W 0x0302 B; 115: W 0x0400 A; 116: R 0x0401 I; 117: R 0x0402 T; 118: R 0x0700 T; 119: W 0x0701 A; "
    "120: W 0x0800 T; 121: R 0x0800 T; 122: W 0x0801 J; 123: R 0x0801 T; 124: W 0x0802 T; 125: R 0x0802 T; 126: W 0x0803 J; 127: R 0x0803 T; "
    "128: W 0x0804 T; 129: W 0x0805 T; 130: no exchange; 131: W 0x0807 H; 132: W 0x0808 F; 133: R 0x0808 G; 134: W 0x0809 F; 135: R 0x0809 G; "
    "136: W 0x080A H; 137: R 0x080A I; 138: firmware image; 139: W 0x0A00 B; 140: W 0x0A01 J; 141: R 0x0A01 T; 142: W 0x0A02 H; 143: R 0x0A02 I; "
    "144: W 0x0A03 J; 145: R 0x0A03 T; 146: W 0x0A04 F; 147: R 0x0A04 G; 148: R 0x0A05 T; 149: W 0x0B00 H; 150: W 0x0B01 J; 151: W 0x0B02 T; "
    "152: W 0x0B03 J; 153: R 0x0B03 T; 154: W 0x0B04 T; 155: W 0x0B05 T; 156: W 0x0B06 A; 157: R 0x0B06 T; 158: R 0x0B07 C; 159: W 0x0D00 D; "
    "160: R 0x0D00 E; 161: module image; 162: W 0x0E00 D; 163: R 0x0E00 E; 164: W 0x0E01 D; 165: R 0x0E01 E; 166: raw exchange.";

// Both markers are negative so that they cannot be mistaken for a payload index, which starts at
// 0.
constexpr int kFromArgument = -1;  // the reply's argument byte
constexpr int kZero = -2;          // a terminating zero

// What one command should do. Block positions index the bytes of the parameter block, and payload
// indexes count from the first byte after the 8-byte header.
struct Expected {
    bool write = true;
    std::uint16_t code = 0;
    // When set, byte 3 of the request is block position 0; otherwise it is zero.
    bool argument = false;
    // When set, byte 4 of the request is zero instead of block position 184.
    bool extraZero = false;
    std::vector<int> sent;  // block positions, in payload order
    // Payload bytes only; the header's 8 are added when the reply is checked.
    int replyLength = 0;
    std::vector<std::pair<int, int>> filled;  // block position <- reply payload byte (or the above)
};

// Both ends are included, and a last below first gives an empty list.
std::vector<int> Range(int first, int last) {
    std::vector<int> r;
    for (int i = first; i <= last; ++i) r.push_back(i);
    return r;
}
std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Pairs consecutive block positions with consecutive payload bytes: Fill(41, 40, 4) maps positions
// 41 to 44 to payload bytes 40 to 43.
std::vector<std::pair<int, int>> Fill(int block, int payload, int count) {
    std::vector<std::pair<int, int>> r;
    for (int i = 0; i < count; ++i) r.emplace_back(block + i, payload + i);
    return r;
}
std::vector<std::pair<int, int>> Fills(std::initializer_list<std::vector<std::pair<int, int>>> parts) {
    std::vector<std::pair<int, int>> r;
    for (const auto& part : parts) r.insert(r.end(), part.begin(), part.end());
    return r;
}
std::vector<std::pair<int, int>> ZeroAt(int block) { return {{block, kZero}}; }

const std::map<int, int> kShapeH = {{23, 1}, {136, 1}, {47, 2}, {74, 2}, {149, 2}, {5, 4}, {142, 4}, {131, 16}, {45, 20}};
const std::map<int, int> kShapeI = {{13, 1}, {24, 1}, {116, 1}, {137, 1}, {48, 2}, {75, 2},
                                    {6, 4},  {110, 4}, {143, 4}, {109, 5}, {12, 8}};
const std::map<int, int> kShapeJ = {{17, 2}, {122, 2}, {126, 2}, {144, 3}, {150, 3}, {152, 3}, {140, 16}, {43, 181}, {98, 181}};
const std::set<int> kExtraZero = {88, 90, 92, 94, 96, 109};

// The caller has already set the kind, the code and extraZero; this adds only what the shape
// letter decides.
Expected FromShape(int number, char shape, Expected e) {
    switch (shape) {
        case 'A': e.argument = true; break;
        case 'B': break;
        case 'C': e.filled = {{0, kFromArgument}}; break;
        case 'D': e.argument = true; e.sent = {1}; break;
        case 'E': e.argument = true; e.replyLength = 1; e.filled = Fill(1, 0, 1); break;
        // Shapes F and G use positions 2 and 3 and leave position 1 alone, so a G read fills the
        // positions that an F write sends.
        case 'F': e.argument = true; e.sent = {2, 3}; break;
        case 'G': e.argument = true; e.replyLength = 2; e.filled = Fill(2, 0, 2); break;
        // The data starts at position 0, where other shapes keep the argument, so the argument
        // flag stays off. Command 5 sends positions 0 to 3.
        case 'H': e.sent = Range(0, kShapeH.at(number) - 1); break;
        case 'I': e.replyLength = kShapeI.at(number); e.filled = Fill(0, 0, e.replyLength); break;
        // Position 0 is the argument here, so the data starts at position 1; command 43 sends
        // positions 1 to 181.
        case 'J': e.argument = true; e.sent = Range(1, kShapeJ.at(number)); break;
        default: ADD_FAILURE() << "shape " << shape;
    }
    return e;
}

// The commands of the "other" table; numbers with buffers or no exchange are tested apart.
Expected FromTable(int number, Expected e) {
    // Used for Writes as well as Reads; it fills in the captured e and leaves the kind and code
    // set by the caller.
    const auto read = [&](bool argument, std::vector<int> sent, int replyLength, std::vector<std::pair<int, int>> filled) {
        e.argument = argument;
        e.sent = std::move(sent);
        e.replyLength = replyLength;
        e.filled = std::move(filled);
        return e;
    };
    switch (number) {
        case 0: return read(true, {1, 2, 3}, 3, Fill(4, 0, 3));
        case 10:
            // Four fields of 40, 4, 16 and 16 bytes make up the 76-byte payload. A zero is stored
            // behind each, so block positions run ahead of payload indexes by one more after every
            // field.
            return read(false, {}, 76,
                        Fills({Fill(0, 0, 40), ZeroAt(40), Fill(41, 40, 4), ZeroAt(45), Fill(46, 44, 16), ZeroAt(62),
                               Fill(63, 60, 16), ZeroAt(79)}));
        case 11: return read(true, {}, 16, Fills({Fill(4, 0, 16), ZeroAt(20)}));
        case 18: return read(true, {1}, 2, Fill(1, 0, 2));
        case 44: case 99: return read(true, {}, 181, Fill(1, 0, 181));
        case 46: return read(false, {}, 20, Fills({Fill(0, 0, 20), ZeroAt(20)}));
        // Position 3 is skipped: 18 bytes go out from positions 1, 2 and 4 to 19, and commands 61
        // and 71 read back into the same places.
        case 60: case 70: return read(true, Join({1, 2}, Range(4, 19)), 0, {});
        case 61: case 71: return read(true, {1}, 18, Fills({Fill(1, 0, 2), Fill(4, 2, 16)}));
        // The first four payload bytes are not stored, so positions 0 to 3 keep what was sent.
        case 111: return read(false, Range(0, 3), 180, Fills({Fill(4, 4, 176), ZeroAt(180)}));
        // Only 114 of the 160 payload bytes are stored. Positions 106 and 107 keep their old
        // contents, as do those from 116 on.
        case 118: return read(false, {}, 160, Fills({Fill(0, 0, 106), Fill(108, 106, 8)}));
        // Payload byte 0 is received but not stored; byte 1 goes to position 2.
        case 123: case 127: return read(true, {1}, 2, Fill(2, 1, 1));
        case 128: return read(true, Range(4, 7), 0, {});
        case 129: return read(true, {1, 2, 4, 5}, 0, {});
        case 141: return read(true, {}, 16, Fills({Fill(1, 0, 16), ZeroAt(17)}));
        case 145: case 153: return read(true, {1}, 3, Fill(2, 1, 2));
        case 148: return read(false, {}, 16, Fills({Fill(0, 0, 10), Fill(11, 10, 6)}));
        case 151: return read(true, Join({1, 2}, Range(4, 7)), 0, {});
        case 154: case 155: return read(true, {}, 1, Fill(1, 0, 1));
        // The reply has no payload; its argument byte goes to position 1, not to position 0 as in
        // shape C.
        case 157: return read(false, {}, 0, {{1, kFromArgument}});
        default: ADD_FAILURE() << "no table row for " << number; return e;
    }
}

// Commands that carry pointers: their own tests cover them.
const std::set<int> kApart = {37, 106, 107, 117, 120, 121, 124, 125};

std::map<int, Expected> ParseListing() {
    std::map<int, Expected> all;
    std::istringstream in(kListing);
    std::string item;
    while (std::getline(in, item, ';')) {
        std::istringstream fields(item);
        int number = -1;
        char colon = 0;
        std::string kind, code, shape;
        // For "1: W 0x0001 A" this yields 1, the colon, W, 0x0001 and A. Entries such as "130: no
        // exchange" put a word other than W or R into kind and are skipped below.
        fields >> number >> colon >> kind >> code >> shape;
        if ((kind != "W" && kind != "R") || kApart.count(number) > 0) continue;
        Expected e;
        e.write = kind == "W";
        e.code = static_cast<std::uint16_t>(std::stoul(code, nullptr, 16));
        e.extraZero = kExtraZero.count(number) > 0;
        all[number] = shape == "T" ? FromTable(number, e) : FromShape(number, shape[0], e);
    }
    return all;
}

// Distinct non-zero bytes per command; the argument and the first data byte stay fixed so
// that a Read finds what its Write twin stored under the same index.
void FillPattern(CommandParams& params, int number) {
    for (std::size_t i = 0; i < sizeof params.bytes; ++i) {
        // The values run from 1 to 251, so a stored zero always stands out. As 251 is prime, a
        // step of 11 does not repeat within 251 positions. Command 1 gets 37 + 22 + 1 = 60 at
        // position 2.
        params.bytes[i] = static_cast<std::uint8_t>((number * 37 + i * 11) % 251 + 1);
    }
    params.bytes[0] = 0x03;
    params.bytes[1] = 0x04;
    params.extra() = 0x5A;
}

TEST(CommandTable, HoldsEveryNumberOnce) {
    std::vector<int> numbers;
    for (const CommandRow& row : CommandTable()) {
        const int number = static_cast<int>(row.command);
        numbers.push_back(number);
        EXPECT_NE(row.handler, nullptr) << number;
        // Compares addresses, so the lookup must return the table's own row and not a copy or a
        // second row with the same number.
        EXPECT_EQ(FindCommand(number), &row);
    }
    // The table may be in any order; once sorted, a gap or a duplicate makes the list differ from
    // 0 to 166.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, Range(0, 166));
    for (int absent : {-1, 167, 200, 1 << 20}) EXPECT_EQ(FindCommand(absent), nullptr);
}

TEST_F(CatalogueTest, EveryCommandSendsFillsAndKeepsWhatItShould) {
    const std::map<int, Expected> listing = ParseListing();
    // 167 numbers less 4 without a kind and code and 8 tested apart leave 155, so an entry lost in
    // parsing stops the test here.
    ASSERT_EQ(listing.size(), 167u - 4 - 8);  // 130, 138, 161 and 166 have no kind and code
    // Mode switches must not take the device off the bus in the middle of the run.
    Faults({virt::FaultRule::StayInMode().OnCode(0x0001)});

    for (const auto& [number, e] : listing) {
        SCOPED_TRACE(testing::Message() << "command " << number);
        FillPattern(app.params, number);
        const Bytes before = Block();
        WireMessages wire;
        ASSERT_EQ(Run(static_cast<Command>(number), &wire), kOk);

        // The header is kind, code low byte first, argument, extra byte, zero, and payload length
        // low byte first. For command 19 it begins 00 0C 00 03 and ends with length 01 00,
        // followed by the payload byte 04.
        Bytes request = {static_cast<std::uint8_t>(e.write ? 0 : 2), static_cast<std::uint8_t>(e.code),
                         static_cast<std::uint8_t>(e.code >> 8), e.argument ? before[0] : std::uint8_t{0},
                         e.extraZero ? std::uint8_t{0} : before[184], 0,
                         static_cast<std::uint8_t>(e.sent.size()), static_cast<std::uint8_t>(e.sent.size() >> 8)};
        for (int position : e.sent) request.push_back(before[position]);
        EXPECT_EQ(wire.request, request);
        // A report carries 63 message bytes, rounded up. Command 43 sends 8 + 181 = 189 bytes,
        // which fill exactly three.
        EXPECT_EQ(wire.requestReports, static_cast<int>((request.size() + 62) / 63));

        ASSERT_EQ(wire.reply.size(), 8u + e.replyLength);
        // A reply's kind is the request's plus one: 0 is answered by 1, and 2 by 3.
        EXPECT_EQ(wire.reply[0], e.write ? 1 : 3);

        // Starting from the block as it was before the run means that a change at a position not
        // listed in filled fails the comparison too.
        Bytes expected = before;
        for (const auto& [position, source] : e.filled) {
            expected[position] = source == kZero ? 0 : source == kFromArgument ? wire.reply[3] : wire.reply[8 + source];
        }
        EXPECT_EQ(Block(), expected);
    }
    EXPECT_EQ(corvale->Violations(), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvale
